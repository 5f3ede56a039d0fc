#include "core/record_access.hpp"

#include "platform/base/error.hpp"

namespace corvane::core {
namespace {

[[noreturn]] void wrongKind(const std::string& key, const Record& value, const char* needed) {
  throw TypeError("'" + key + "' holds " + kindOf(value) + ": " + needed + " is needed");
}

}  // namespace

std::string kindOf(const Record& value) {
  if (value.is_object()) return "a mapping";
  if (value.is_array()) return "a list";
  if (value.is_string()) return "text";
  if (value.is_boolean()) return "a boolean";
  if (value.is_number()) return "a number";
  return "no value";
}

const Record* findMember(const Record& record, const std::string& key) {
  if (!record.is_object()) {
    throw TypeError("cannot look up '" + key + "' in " + kindOf(record) + ": a mapping is needed");
  }
  const auto it = record.find(key);
  return it == record.end() ? nullptr : &*it;
}

const Record& member(const Record& record, const std::string& key) {
  const Record* value = findMember(record, key);
  if (value == nullptr) throw KeyError(key);
  return *value;
}

Record& member(Record& record, const std::string& key) {
  return const_cast<Record&>(member(static_cast<const Record&>(record), key));
}

std::string textMember(const Record& record, const std::string& key) {
  const Record& value = member(record, key);
  if (!value.is_string()) wrongKind(key, value, "text");
  return value.get<std::string>();
}

std::optional<std::string> presentText(const Record& record, const std::string& key) {
  const Record* value = findMember(record, key);
  if (value == nullptr || value->is_null()) return std::nullopt;
  if (!value->is_string()) wrongKind(key, *value, "text");
  if (value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

const Record& listMember(const Record& record, const std::string& key) {
  const Record& value = member(record, key);
  if (!value.is_array()) wrongKind(key, value, "a list");
  return value;
}

Record& listMember(Record& record, const std::string& key) {
  return const_cast<Record&>(listMember(static_cast<const Record&>(record), key));
}

const Record& itemOf(const Record& list, std::size_t index) {
  if (!list.is_array()) {
    throw TypeError("cannot take position " + std::to_string(index) + " of " + kindOf(list) +
                    ": a list is needed");
  }
  if (index >= list.size()) throw IndexError("list index out of range");
  return list[index];
}

const Record& firstOf(const Record& list) { return itemOf(list, 0); }

const Record& firstOf(const Record& list, const std::string& whenEmpty) {
  if (list.is_array() && list.empty()) throw IndexError(whenEmpty);
  return itemOf(list, 0);
}

}  // namespace corvane::core
