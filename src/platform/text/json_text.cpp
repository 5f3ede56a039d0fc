#include "platform/text/json_text.hpp"

#include <cmath>
#include <string>

#include "platform/base/error.hpp"
#include "platform/text/text_detail.hpp"

namespace corvane::text {
namespace {

// The two-character escape JSON has for `cp`, if any.
const char* shortEscape(std::uint32_t cp) {
  switch (cp) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    case '\b':
      return "\\b";
    case '\f':
      return "\\f";
    default:
      return nullptr;
  }
}

void appendJsonString(std::string& out, const std::string& s) {
  out += '"';
  detail::forEachCodePoint(s, [&out](std::uint32_t cp) {
    if (const char* escape = shortEscape(cp)) {
      out += escape;
      return;
    }
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      out += "\\u";
      detail::appendHex(out, cp, 4);
    } else {
      // Beyond the BMP: a UTF-16 surrogate pair.
      const std::uint32_t v = cp - 0x10000;
      out += "\\u";
      detail::appendHex(out, 0xD800 | (v >> 10), 4);
      out += "\\u";
      detail::appendHex(out, 0xDC00 | (v & 0x3FF), 4);
    }
  });
  out += '"';
}

void appendJsonFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "NaN";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-Infinity" : "Infinity";
  } else {
    out += detail::finiteFloatText(d);
  }
}

void newline(std::string& out, int indent, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(depth), ' ');
}

void dump(std::string& out, const Json& v, int indent, int depth) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      appendJsonFloat(out, v.get<double>());
      return;
    case Json::value_t::string:
      appendJsonString(out, v.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += indent < 0 ? ", " : ",";
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        dump(out, item, indent, depth + 1);
      }
      if (indent >= 0) newline(out, indent, depth);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += indent < 0 ? ", " : ",";
        first = false;
        if (indent >= 0) newline(out, indent, depth + 1);
        appendJsonString(out, it.key());
        out += ": ";
        dump(out, it.value(), indent, depth + 1);
      }
      if (indent >= 0) newline(out, indent, depth);
      out += '}';
      return;
    }
    case Json::value_t::binary:
    case Json::value_t::discarded:
      break;
  }
  throw TypeError("value of this kind has no JSON text");
}

}  // namespace

std::string dumpJson(const Json& value, int indent) {
  std::string out;
  dump(out, value, indent, 0);
  return out;
}

}  // namespace corvane::text
