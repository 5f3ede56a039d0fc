#pragma once
// Pieces shared by the JSON writer and the printed form: UTF-8 decoding, the
// shortest round-trip text of a floating-point number and the one walk that
// writes a value in either spelling. Internal to the text library.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvane::text::detail {

// One UTF-8 sequence of `s` at byte `i`: its code point and length, or a
// length of 0 when the bytes there are not valid UTF-8 (stray continuation
// byte, truncated or overlong sequence, surrogate, value past U+10FFFF, a
// byte such as 0xFF that UTF-8 never uses).
struct Utf8Sequence {
  std::uint32_t cp = 0;
  std::size_t len = 0;
};
inline Utf8Sequence decodeUtf8At(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t len = 0;
  std::uint32_t cp = 0;
  std::uint32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  }
  if (len == 0 || i + len > s.size()) return {};
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len};
}

// Calls fn(code_point) for each character of `s`. A byte sequence that is not
// valid UTF-8 (see decodeUtf8At) yields U+FFFD for its first byte and
// decoding resumes at the next byte, so no input is dropped silently.
template <typename Fn>
void forEachCodePoint(std::string_view s, Fn&& fn) {
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Sequence seq = decodeUtf8At(s, i);
    if (seq.len == 0) {
      fn(static_cast<std::uint32_t>(0xFFFD));
      ++i;
      continue;
    }
    fn(seq.cp);
    i += seq.len;
  }
}

// Appends the UTF-8 encoding of `cp` to `out`.
void appendUtf8(std::string& out, std::uint32_t cp);

// Appends `value` as lower-case hexadecimal with at least `width` digits.
void appendHex(std::string& out, std::uint32_t value, int width);

// A finite double as Python's repr writes it: the shortest digits that read
// back to the same value, in positional form ("0.0001", "1000000000000000.0")
// for decimal exponents from -4 to 15 and exponent form ("1e-05", "1e+16",
// "1.5e-07") otherwise; positional forms always show a fraction.
std::string finiteFloatText(double value);

// How a value is spelled: the JSON text and the printed form (repr) differ
// only in these words, in how text and non-finite numbers are written, and
// in the layout of members.
struct Spelling {
  const char* null;          // "null" / "None"
  const char* trueWord;      // "true" / "True"
  const char* falseWord;     // "false" / "False"
  const char* notANumber;    // "NaN" / "nan"
  const char* infinity;      // "Infinity" / "inf"; "-" is put before it when negative
  void (*appendText)(std::string& out, const std::string& s);  // quoted, escaped
  // < 0: members on one line after ", "; >= 0: one member per line indented
  // by `indent` blanks per level, "," at line ends.
  int indent;
  const char* noFormText;    // TypeError text for a value of a kind with no form
};

// Appends `value` to `out` as `spelling` spells it: lists in [], records in
// {} with "key: " before each member (the key spelled as text), empty
// containers as [] and {}, integers in decimal, finite floats as
// finiteFloatText gives them. Walks the value depth first with a stack of its
// own rather than by recursion, so that no depth of nesting can exhaust the
// call stack. Throws TypeError(spelling.noFormText) for a binary or discarded
// value.
void writeValue(std::string& out, const nlohmann::ordered_json& value, const Spelling& spelling);

}  // namespace corvane::text::detail
