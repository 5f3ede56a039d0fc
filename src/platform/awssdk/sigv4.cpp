/*
 * Computes the signature of a request in three steps: a canonical text of the request, a string to
 * sign that holds the hash of that text, and an HMAC of it under a key derived from the secret.
 * signRequest does this on separate parts and returns the headers to add; signHttpRequest takes a
 * whole request apart, calls it and appends those headers. Method, URL, signed headers and body
 * must be final before signing, as a later change no longer matches the signature. Signing the
 * same request twice would keep the first set of headers and sign it too.
 */
#include "platform/awssdk/sigv4.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <map>
#include <vector>

namespace corvane::aws {
namespace {

std::string hex(const unsigned char* data, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xf];
  }
  return out;
}

// Returns the raw 32 bytes, not hex, because each result serves as the key of the next step in
// signRequest.
std::string hmac(const std::string& key, const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
       reinterpret_cast<const unsigned char*>(data.data()), data.size(), out, &len);
  return std::string(reinterpret_cast<char*>(out), len);
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Trims and folds every run of white space (line breaks of a folded header
// included) to one blank.
std::string foldSpaces(const std::string& v) {
  std::string out;
  bool space = false;
  for (char c : v) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // A blank is only remembered here and written before the next visible character, so leading
      // and trailing ones vanish: "  a \t b " gives "a b".
      space = !out.empty();
    } else {
      if (space) out += ' ';
      space = false;
      out += c;
    }
  }
  return out;
}

std::string percentDecode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it stays as it is, so "100%" is kept and uriEncode later
    // turns it into "100%25".
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// RFC 3986 removal of dot segments, and of empty segments.
std::string normalizedPath(const std::string& path) {
  std::vector<std::string> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string seg = path.substr(start, end - start);
    // A ".." at the root has nothing to remove and is ignored: "/../a//b/../c" gives "/a/c".
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!seg.empty() && seg != ".") {
      segments.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  bool trailing = path.size() > 1 && path.back() == '/' && !segments.empty();
  if (!path.empty() && path.back() != '/') {
    // "/a/." and "/a/.." end in a folder as well
    auto last = path.substr(path.find_last_of('/') + 1);
    if ((last == "." || last == "..") && !segments.empty()) trailing = true;
  }
  if (out.empty()) return "/";
  return trailing ? out + "/" : out;
}

std::string canonicalQuery(const std::string& query) {
  std::vector<std::pair<std::string, std::string>> items;
  size_t start = 0;
  while (start < query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string item = query.substr(start, end - start);
    if (!item.empty()) {
      size_t eq = item.find('=');
      std::string k = eq == std::string::npos ? item : item.substr(0, eq);
      std::string v = eq == std::string::npos ? "" : item.substr(eq + 1);
      // Decoding first gives every spelling one form without encoding twice: "a%2fb" and "a/b"
      // both become "a%2Fb". A "+" is not read as a blank and becomes "%2B".
      items.emplace_back(uriEncode(percentDecode(k)), uriEncode(percentDecode(v)));
    }
    start = end + 1;
  }
  // Sorted after encoding, by name and then by value, since the canonical order is that of the
  // encoded text. A name without "=" still gets one below.
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& [k, v] : items) {
    if (!out.empty()) out += '&';
    out += k + "=" + v;
  }
  return out;
}

std::string hostOf(const std::string& url) {
  auto scheme = url.find("://");
  size_t from = scheme == std::string::npos ? 0 : scheme + 3;
  size_t to = url.find_first_of("/?#", from);
  std::string authority = url.substr(from, to == std::string::npos ? std::string::npos : to - from);
  auto at = authority.rfind('@');
  if (at != std::string::npos) authority.erase(0, at + 1);
  // The default port of the scheme is not part of the signed host.
  std::string s = scheme == std::string::npos ? "" : lower(url.substr(0, scheme));
  // The colon is part of the match, so under https "host:443" becomes "host" while "host:8443"
  // keeps its port.
  if ((s == "https" && authority.size() > 4 && authority.ends_with(":443")) ||
      (s == "http" && authority.size() > 3 && authority.ends_with(":80")))
    authority.erase(authority.rfind(':'));
  return authority;
}

}  // namespace

std::string sha256Hex(const std::string& data) {
  unsigned char out[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
  return hex(out, sizeof out);
}

std::string uriEncode(const std::string& text, bool keepSlash) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // Read as unsigned so that bytes above 0x7F index the digit table correctly: 0xE9 becomes "%E9".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' ||
        (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xf];
    }
  }
  return out;
}

std::string amzDate(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

SigningResult signRequest(const SigningInput& input, const Credentials& credentials,
                          const SigningOptions& options) {
  SigningResult result;
  const std::string date = amzDate(options.time);
  // The date has a fixed width, so "20150830T123600Z" gives "20150830". Taking both from one time
  // keeps the scope's day in step with X-Amz-Date.
  const std::string day = date.substr(0, 8);
  const std::string payloadHash = sha256Hex(input.body);

  http::Headers signedSet = input.headers;
  if (!credentials.sessionToken.empty() && !options.omitSessionToken) {
    result.addedHeaders.emplace_back("X-Amz-Security-Token", credentials.sessionToken);
    signedSet.emplace_back("X-Amz-Security-Token", credentials.sessionToken);
  }
  result.addedHeaders.emplace_back("X-Amz-Date", date);
  signedSet.emplace_back("X-Amz-Date", date);
  // The payload hash enters the canonical request either way; this option only decides whether it
  // is also sent and signed as a header.
  if (options.signPayload) {
    result.addedHeaders.emplace_back("x-amz-content-sha256", payloadHash);
    signedSet.emplace_back("x-amz-content-sha256", payloadHash);
  }

  // name -> values in the order given
  std::map<std::string, std::vector<std::string>> byName;
  // The map sorts the lower-case names, which is the order required of both the header lines and
  // the signed list. Repeated headers join in the order given: "X-A: 1" and "x-a: 2" give
  // "x-a:1,2".
  for (const auto& [name, value] : signedSet) byName[lower(name)].push_back(foldSpaces(value));
  std::string canonicalHeaders;
  for (const auto& [name, values] : byName) {
    canonicalHeaders += name + ":";
    for (size_t i = 0; i < values.size(); ++i) canonicalHeaders += (i ? "," : "") + values[i];
    canonicalHeaders += "\n";
    result.signedHeaders += (result.signedHeaders.empty() ? "" : ";") + name;
  }

  std::string path = input.path.empty() ? "/" : input.path;
  if (options.normalizePath) path = normalizedPath(path);
  // Must follow the normalization, which works on the path as sent. A sent "/a%20b" is signed as
  // "/a%2520b"; slashes stay.
  if (options.encodePathAgain) path = uriEncode(path, true);

  // The header block already ends in a line break, so the one added after it makes the empty line
  // the format requires.
  result.canonicalRequest = input.method + "\n" + path + "\n" + canonicalQuery(input.query) + "\n" +
                            canonicalHeaders + "\n" + result.signedHeaders + "\n" + payloadHash;
  const std::string scope = day + "/" + options.region + "/" + options.service + "/aws4_request";
  result.stringToSign =
      "AWS4-HMAC-SHA256\n" + date + "\n" + scope + "\n" + sha256Hex(result.canonicalRequest);

  // The key is narrowed by day, region and service in the same order as in the scope; a mismatch
  // with the scope would make the signature invalid.
  std::string key = hmac("AWS4" + credentials.secretAccessKey, day);
  key = hmac(key, options.region);
  key = hmac(key, options.service);
  key = hmac(key, "aws4_request");
  std::string sig = hmac(key, result.stringToSign);
  result.signature = hex(reinterpret_cast<const unsigned char*>(sig.data()), sig.size());

  // Added only once the signature exists, so the token is sent but absent from the signed header
  // list.
  if (!credentials.sessionToken.empty() && options.omitSessionToken)
    result.addedHeaders.emplace_back("X-Amz-Security-Token", credentials.sessionToken);
  result.addedHeaders.emplace_back(
      "Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" + scope +
                           ", SignedHeaders=" + result.signedHeaders +
                           ", Signature=" + result.signature);
  return result;
}

void signHttpRequest(http::Request& request, const Credentials& credentials,
                     const SigningOptions& options) {
  bool hasHost = false;
  for (const auto& [k, v] : request.headers) hasHost = hasHost || lower(k) == "host";
  // Done before the headers are copied into the signing input, since the host must be among the
  // signed ones. A Host set by the caller is kept unchanged.
  if (!hasHost) request.headers.insert(request.headers.begin(), {"Host", hostOf(request.url)});

  SigningInput in;
  in.method = request.method;
  auto scheme = request.url.find("://");
  // The search starts behind "://", whose own slashes would otherwise pass for the start of the
  // path.
  size_t pathStart = request.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  std::string rest = pathStart == std::string::npos ? "/" : request.url.substr(pathStart);
  // The fragment is not sent to the server, so it is cut before path and query are split.
  rest = rest.substr(0, rest.find('#'));
  auto q = rest.find('?');
  in.path = rest.substr(0, q);
  in.query = q == std::string::npos ? "" : rest.substr(q + 1);
  in.headers = request.headers;
  in.body = request.body;
  SigningResult r = signRequest(in, credentials, options);
  for (auto& h : r.addedHeaders) request.headers.push_back(std::move(h));
}

}  // namespace corvane::aws
