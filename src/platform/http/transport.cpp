/*
 * Answers small questions about requests, replies and URLs without any I/O: a header lookup,
 * whether a repeat is harmless, and the loggable part of a URL.
 */
#include "platform/http/transport.hpp"

#include <algorithm>
#include <cctype>

namespace corvane::http {

std::string Response::header(const std::string& name) const {
  auto eq = [](const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             // A plain char may be negative, for which std::tolower is undefined, hence the casts.
             return std::tolower(static_cast<unsigned char>(x)) ==
                    std::tolower(static_cast<unsigned char>(y));
           });
  };
  for (const auto& [k, v] : headers)
    if (eq(k, name)) return v;
  return "";
}

bool Request::isIdempotent() const {
  if (idempotent) return *idempotent;
  return method == "GET" || method == "HEAD" || method == "PUT" || method == "DELETE" ||
         method == "OPTIONS";
}

std::string redactUrl(const std::string& url) {
  std::string out = url;
  auto cut = out.find_first_of("?#");
  // Cutting here first keeps an '@' inside a query from being taken for the end of credentials.
  if (cut != std::string::npos) out.erase(cut);
  // Drop any user:password@ in the authority.
  auto scheme = out.find("://");
  size_t authStart = scheme == std::string::npos ? 0 : scheme + 3;
  auto pathStart = out.find('/', authStart);
  auto at = out.find('@', authStart);
  if (at != std::string::npos && (pathStart == std::string::npos || at < pathStart))
    out.erase(authStart, at + 1 - authStart);
  return out;
}

}  // namespace corvane::http
