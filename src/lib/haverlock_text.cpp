#include "lib/haverlock_text.hpp"

#include <cstdio>

#include "platform/base/error.hpp"

namespace corvane::lib::haverlock_text {
namespace {

std::string quoted(const std::string& s) {
  const bool hasSingle = s.find('\'') != std::string::npos;
  const bool hasDouble = s.find('"') != std::string::npos;
  const char quote = (hasSingle && !hasDouble) ? '"' : '\'';
  std::string out(1, quote);
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == '\\' || ch == quote) {
      out += '\\';
      out += ch;
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    } else {
      out += ch;
    }
  }
  out += quote;
  return out;
}

}  // namespace

std::string textOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_boolean()) return value.get<bool>() ? "True" : "False";
  if (value.is_null()) return "None";
  return value.dump();
}

std::string printedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(items[i]);
  }
  return out + "]";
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
