#pragma once
// Pieces shared by the JSON writer and the printed form: UTF-8 decoding and
// the shortest round-trip text of a floating-point number. Internal to the
// text library.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::text::detail {

// Calls fn(code_point) for each character of `s`. A byte sequence that is not
// valid UTF-8 (stray continuation byte, truncated or overlong sequence,
// surrogate, value past U+10FFFF) yields U+FFFD for its first byte and
// decoding resumes at the next byte, so no input is dropped silently.
template <typename Fn>
void forEachCodePoint(std::string_view s, Fn&& fn) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
      fn(static_cast<std::uint32_t>(b0));
      ++i;
      continue;
    }
    int len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    bool ok = len > 0 && i + len <= n;
    for (int k = 1; ok && k < len; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (ok && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    if (!ok) {
      fn(static_cast<std::uint32_t>(0xFFFD));
      ++i;
      continue;
    }
    fn(cp);
    i += len;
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

// Walks a JSON value depth first with a stack of its own rather than by
// recursion, so that no depth of nesting can exhaust the call stack. The
// writer `w` has
//   bool open(const J& v): writes a scalar or an empty container whole and
//     returns false; writes the opening of any other container and returns
//     true, so that its members are walked;
//   void member(const J& container, typename J::const_iterator it,
//     std::size_t depth): writes what comes before member `it` (separator,
//     key) of a container `depth` levels deep (1 for the top one);
//   void close(const J& container, std::size_t depth): writes its end.
template <typename J, typename Writer>
void walkJson(const J& root, Writer& w) {
  struct Open {
    const J* value;
    typename J::const_iterator next;
  };
  std::vector<Open> stack;
  if (w.open(root)) stack.push_back({&root, root.begin()});
  while (!stack.empty()) {
    Open& top = stack.back();
    const std::size_t depth = stack.size();
    if (top.next == top.value->end()) {
      w.close(*top.value, depth);
      stack.pop_back();
      continue;
    }
    w.member(*top.value, top.next, depth);
    const J& item = *top.next;
    ++top.next;  // before the push below, which may move `top`
    if (w.open(item)) stack.push_back({&item, item.begin()});
  }
}

}  // namespace corvane::text::detail
