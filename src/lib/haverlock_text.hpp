#pragma once
// How Common shows lists of texts in messages (not part of the interface).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::lib::haverlock_text {

using Json = nlohmann::ordered_json;

// A list of texts in printed form: ['a', 'b'] ("it's" in double quotes).
std::string printedList(const std::vector<std::string>& items);

}  // namespace corvane::lib::haverlock_text
