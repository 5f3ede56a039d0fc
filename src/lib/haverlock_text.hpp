#pragma once
// How Common shows configuration values in paths and messages (not part of
// the interface).
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::lib::haverlock_text {

using Json = nlohmann::ordered_json;

// The text form of a value: text as it is, anything else in printed form
// (4321, True, None, [1, 2]).
std::string textOf(const Json& value);

// A list of texts in printed form: ['a', 'b'] ("it's" in double quotes).
std::string printedList(const std::vector<std::string>& items);

// `record[key]`; KeyError naming the key when it is absent, TypeError when
// `record` is no record.
const Json& at(const Json& record, const std::string& key);

// `record[key]` as a list (TypeError when it is none).
const Json& listAt(const Json& record, const std::string& key);
Json& listAt(Json& record, const std::string& key);

}  // namespace corvane::lib::haverlock_text
