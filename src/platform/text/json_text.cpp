/*
 * Writes values as JSON text and measures the nesting of raw text before it is parsed. dumpJson
 * does not walk the value itself: it hands JSON's words and its own string writer to
 * detail::writeValue, which does the traversal. The nesting check is a separate scan over
 * characters and builds no value.
 */
#include "platform/text/json_text.hpp"

#include <string>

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
    // Stops short of 0x7F, so DEL is escaped like the other control characters.
    if (cp >= 0x20 && cp < 0x7F) {
      out += static_cast<char>(cp);
    } else if (cp < 0x10000) {
      out += "\\u";
      detail::appendHex(out, cp, 4);
    } else {
      // Beyond the BMP: a UTF-16 surrogate pair.
      const std::uint32_t v = cp - 0x10000;
      // U+1F600 leaves v = 0xF600: the upper ten bits, 0x3D, give 0xD83D and the lower ten, 0x200,
      // give 0xDE00.
      out += "\\u";
      detail::appendHex(out, 0xD800 | (v >> 10), 4);
      out += "\\u";
      detail::appendHex(out, 0xDC00 | (v & 0x3FF), 4);
    }
  });
  out += '"';
}

}  // namespace

std::string dumpJson(const Json& value, int indent) {
  const detail::Spelling spelling{.null = "null",
                                  .trueWord = "true",
                                  .falseWord = "false",
                                  .notANumber = "NaN",
                                  .infinity = "Infinity",
                                  .appendText = appendJsonString,
                                  .indent = indent,
                                  .noFormText = "value of this kind has no JSON text"};
  std::string out;
  detail::writeValue(out, value, spelling);
  return out;
}

bool jsonNestsTooDeep(std::string_view text) {
  std::size_t depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skipping it keeps \" from ending the string early. A backslash at the very end moves i
        // past the size and the loop stops.
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Incremented before the test: 512 open brackets pass, the 513th returns true at once.
      if (++depth > kMaxJsonNesting) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // The guard keeps a stray closing bracket from wrapping the unsigned count below zero.
      --depth;
    }
  }
  return false;
}

std::string jsonTooDeepText() {
  return "nested deeper than " + std::to_string(kMaxJsonNesting) + " levels";
}

}  // namespace corvane::text
