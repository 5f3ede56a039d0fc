/*
 * Prints values with Python's spellings. repr passes its words and its string writer to
 * detail::writeValue, which walks the value and calls back for the text it meets. str goes the
 * same way except for a value that is itself a string, which it returns without quotes or escapes.
 */
#include <string>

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
  // Both ends of a range are included. The loop below tests them one by one and does not rely on
  // their order.
  static constexpr Range kHidden[] = {
      {0x80, 0xA0},       {0xAD, 0xAD},       {0x600, 0x605},      {0x61C, 0x61C},
      {0x6DD, 0x6DD},     {0x70F, 0x70F},     {0x890, 0x891},      {0x8E2, 0x8E2},
      {0x1680, 0x1680},   {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},
      {0x205F, 0x2064},   {0x2066, 0x206F},   {0x3000, 0x3000},    {0xD800, 0xF8FF},
      {0xFDD0, 0xFDEF},   {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},    {0x110BD, 0x110BD},
      {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3},  {0x1D173, 0x1D17A},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
  };
  // The mask drops the lowest bit and the plane number: 0x1FFFF & 0xFFFE is 0xFFFE, so one test
  // covers both code points in each plane.
  if ((cp & 0xFFFE) == 0xFFFE) return false;  // U+xFFFE and U+xFFFF of every plane
  for (const auto& r : kHidden) {
    if (cp >= r.lo && cp <= r.hi) return false;
  }
  return true;
}

void appendReprString(std::string& out, const std::string& s) {
  const bool hasSingle = s.find('\'') != std::string::npos;
  const bool hasDouble = s.find('"') != std::string::npos;
  // Text such as it's gets double quotes and needs no escape. With both kinds present the single
  // quote wins, and the single quotes inside are escaped.
  const char quote = hasSingle && !hasDouble ? '"' : '\'';
  out += quote;
  detail::forEachCodePoint(s, [&out, quote](std::uint32_t cp) {
    // Only the chosen quote is escaped; the other kind is written as it is.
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
      // DEL was handled by the branch above, so what remains below 0x7F is printable ASCII.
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

}  // namespace

std::string repr(const Json& value) {
  // The negative indent asks for the one-line form, as it does in dumpJson.
  const detail::Spelling spelling{.null = "None",
                                  .trueWord = "True",
                                  .falseWord = "False",
                                  .notANumber = "nan",
                                  .infinity = "inf",
                                  .appendText = appendReprString,
                                  .indent = -1,
                                  .noFormText = "value of this kind has no printed form"};
  std::string out;
  detail::writeValue(out, value, spelling);
  return out;
}

std::string str(const Json& value) {
  // Applies to the outermost value alone: "a" gives a, but a list holding it gives ['a'].
  if (value.is_string()) return value.get<std::string>();
  return repr(value);
}

}  // namespace corvane::text
