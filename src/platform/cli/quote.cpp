/*
 * Picks the quote character first, since escaping depends on it, then copies the text byte by byte
 * between two of them.
 */
#include "platform/cli/quote.hpp"

#include <cstdio>

namespace corvane::cli {

std::string quoted(const std::string& text) {
  const bool hasSingle = text.find('\'') != std::string::npos;
  const bool hasDouble = text.find('"') != std::string::npos;
  const char q = (hasSingle && !hasDouble) ? '"' : '\'';
  std::string out(1, q);
  for (char c : text) {
    // Unsigned, so bytes from 0x80 up pass unchanged even where char is signed and they would
    // compare below 0x20.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '\\' || c == q) {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      // Four characters and the terminator: byte 0x1b gives \x1b.
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += q;
  return out;
}

}  // namespace corvane::cli
