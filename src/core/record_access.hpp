#pragma once
// Direct lookups in configuration records, failing the way a reader of a
// plain record does: a missing key is a KeyError naming it, a position past
// the end an IndexError, and a value of the wrong kind on the path a
// TypeError.
#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::core {

using Record = nlohmann::ordered_json;

// The kind of a value as messages name it: "a mapping", "a list", "text",
// "a number", "a boolean" or "no value".
std::string kindOf(const Record& value);

// record[key]; TypeError when `record` is not a mapping, KeyError when the
// key is absent.
const Record& keyOf(const Record& record, const std::string& key);

// list[index]; TypeError when `list` is not a list, IndexError when the
// position is past its end.
const Record& itemOf(const Record& list, std::size_t index);

}  // namespace corvane::core
