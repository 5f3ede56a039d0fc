#include "lib/haverlock_text.hpp"

#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::haverlock_text {

std::string textOf(const Json& value) { return text::str(value); }

std::string printedList(const std::vector<std::string>& items) {
  Json list = Json::array();
  for (const auto& item : items) list.push_back(item);
  return text::repr(list);
}

const Json& at(const Json& record, const std::string& key) {
  if (!record.is_object()) throw TypeError("'" + key + "' must be read from a record");
  auto it = record.find(key);
  if (it == record.end()) throw KeyError(key);
  return *it;
}

const Json& listAt(const Json& record, const std::string& key) {
  const Json& v = at(record, key);
  if (!v.is_array()) throw TypeError("'" + key + "' must be a list");
  return v;
}

Json& listAt(Json& record, const std::string& key) {
  return const_cast<Json&>(listAt(static_cast<const Json&>(record), key));
}

}  // namespace corvane::lib::haverlock_text
