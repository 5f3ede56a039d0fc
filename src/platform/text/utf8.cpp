/*
 * Steps through the bytes one decoded sequence at a time and returns the offset where decoding
 * first fails.
 */
#include "platform/text/utf8.hpp"

#include "platform/text/text_detail.hpp"

namespace corvane::text {

std::optional<std::size_t> firstNonUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const detail::Utf8Sequence seq = detail::decodeUtf8At(bytes, i);
    if (seq.len == 0) return i;
    i += seq.len;
  }
  return std::nullopt;
}

}  // namespace corvane::text
