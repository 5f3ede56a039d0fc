#include <cmath>
#include <string>

#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"
#include "platform/text/text_detail.hpp"

namespace corvane::text {
namespace {

// Whether a non-ASCII character is shown as it is in the printed form.
// Control, format, separator, surrogate, private-use and non-character code
// points are not; they are written as escapes. Code points not yet assigned
// to any character are shown as they are.
bool isPrintableNonAscii(std::uint32_t cp) {
  struct Range {
    std::uint32_t lo, hi;
  };
  static constexpr Range kHidden[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const auto& r : kHidden) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return true;
}

void appendReprString(std::string& out, const std::string& s) {
  const bool hasSingle = s.find('\'') != std::string::npos;
  const bool hasDouble = s.find('"') != std::string::npos;
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  out += quote;
  detail::forEachCodePoint(s, [&out, quote](std::uint32_t cp) {
    if (cp == static_cast<std::uint32_t>(quote) || cp == '\\') {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp < 0x20 || cp == 0x7F) {
      out += "\\x";
      detail::appendHex(out, cp, 2);
    } else if (cp < 0x7F || isPrintableNonAscii(cp)) {
      detail::appendUtf8(out, cp);
    } else if (cp <= 0xFF) {
      out += "\\x";
      detail::appendHex(out, cp, 2);
    } else if (cp <= 0xFFFF) {
      out += "\\u";
      detail::appendHex(out, cp, 4);
    } else {
      out += "\\U";
      detail::appendHex(out, cp, 8);
    }
  });
  out += quote;
}

void appendReprFloat(std::string& out, double d) {
  if (std::isnan(d)) {
    out += "nan";
  } else if (std::isinf(d)) {
    out += d < 0 ? "-inf" : "inf";
  } else {
    out += detail::finiteFloatText(d);
  }
}

// The printed form of a value, written as detail::walkJson walks it.
class ReprWriter {
 public:
  explicit ReprWriter(std::string& out) : out_(out) {}

  bool open(const Json& v) {
    switch (v.type()) {
      case Json::value_t::null:
        out_ += "None";
        return false;
      case Json::value_t::boolean:
        out_ += v.get<bool>() ? "True" : "False";
        return false;
      case Json::value_t::number_integer:
        out_ += std::to_string(v.get<std::int64_t>());
        return false;
      case Json::value_t::number_unsigned:
        out_ += std::to_string(v.get<std::uint64_t>());
        return false;
      case Json::value_t::number_float:
        appendReprFloat(out_, v.get<double>());
        return false;
      case Json::value_t::string:
        appendReprString(out_, v.get_ref<const std::string&>());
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
    throw TypeError("value of this kind has no printed form");
  }

  void member(const Json& container, Json::const_iterator it, std::size_t) {
    if (it != container.begin()) out_ += ", ";
    if (container.is_object()) {
      appendReprString(out_, it.key());
      out_ += ": ";
    }
  }

  void close(const Json& container, std::size_t) { out_ += container.is_array() ? ']' : '}'; }

 private:
  std::string& out_;
};

}  // namespace

std::string repr(const Json& value) {
  std::string out;
  ReprWriter writer(out);
  detail::walkJson(value, writer);
  return out;
}

std::string str(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return repr(value);
}

}  // namespace corvane::text
