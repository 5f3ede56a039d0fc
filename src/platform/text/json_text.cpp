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

void newline(std::string& out, int indent, std::size_t depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(indent) * depth, ' ');
}

// The JSON text of a value, written as detail::walkJson walks it.
class JsonWriter {
 public:
  JsonWriter(std::string& out, int indent) : out_(out), indent_(indent) {}

  bool open(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        out_ += "null";
        return false;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "true" : "false";
        return false;
      case Json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        return false;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        return false;
      case Json::value_t::number_float:
        appendJsonFloat(out_, v.get<double>());
        return false;
      case Json::value_t::string:
        appendJsonString(out_, v.get_ref<const std::string&>());
        return false;
      case Json::value_t::array:
        out_ += v.empty() ? "[]" : "[";
        return !v.empty();
      case Json::value_t::object:
        out_ += v.empty() ? "{}" : "{";
        return !v.empty();
      case Json::value_t::binary:
      case Json::value_t::discarded:
        break;
    }
    throw TypeError("value of this kind has no JSON text");
  }

  void member(const Json& container, Json::const_iterator it, std::size_t depth) {
    if (it != container.begin()) out_ += indent_ < 0 ? ", " : ",";
    if (indent_ >= 0) newline(out_, indent_, depth);
    if (container.is_object()) {
      appendJsonString(out_, it.key());
      out_ += ": ";
    }
  }

  void close(const Json& container, std::size_t depth) {
    if (indent_ >= 0) newline(out_, indent_, depth - 1);
    out_ += container.is_array() ? ']' : '}';
  }

 private:
  std::string& out_;
  int indent_;
};

}  // namespace

std::string dumpJson(const Json& value, int indent) {
  std::string out;
  JsonWriter writer(out, indent);
  detail::walkJson(value, writer);
  return out;
}

bool jsonNestsTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string jsonTooDeepText() {
  return "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
}

}  // namespace corvane::text
