#include "core/record_access.hpp"

#include "platform/base/error.hpp"

namespace corvane::core {

std::string kindOf(const Record& value) {
  if (value.is_object()) return "a mapping";
  if (value.is_array()) return "a list";
  if (value.is_string()) return "text";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  return "no value";
}

const Record& keyOf(const Record& record, const std::string& key) {
  if (!record.is_object()) {
    throw TypeError("cannot look up '" + key + "' in " + kindOf(record) + ": a mapping is needed");
  }
  const auto it = record.find(key);
  if (it == record.end()) throw KeyError(key);
  return *it;
}

const Record& itemOf(const Record& list, std::size_t index) {
  if (!list.is_array()) {
    throw TypeError("cannot take position " + std::to_string(index) + " of " + kindOf(list) +
                    ": a list is needed");
  }
  if (index >= list.size()) throw IndexError("list index out of range");
  return list[index];
}

}  // namespace corvane::core
