#pragma once
// Whether bytes are UTF-8 text, for files the program reads as text.
#include <cstddef>
#include <optional>
#include <string_view>

namespace corvane::text {

// The offset of the first byte of `bytes` that does not begin a valid UTF-8
// sequence (a stray continuation byte, a truncated or overlong sequence, a
// surrogate, a value past U+10FFFF, or a byte such as 0xFF that UTF-8 never
// uses); no value when all of `bytes` is UTF-8.
std::optional<std::size_t> firstNonUtf8(std::string_view bytes);

}  // namespace corvane::text
