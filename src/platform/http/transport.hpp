#pragma once
// HTTP as the rest of the program sees it: a request goes in, a response (any
// status, 4xx and 5xx included) or a TransportError comes out.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.hpp"

namespace corvane::http {

// The most a reply body may hold: generous (a DescribeRouteTables page of
// 1,000 route tables is about 2 MB), so that a broken or hostile server
// cannot fill the memory.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{64} << 20;  // 64 MiB

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method;  // "GET", "POST", "PUT", "DELETE", "HEAD"; GET may carry a body
  std::string url;     // absolute: scheme://host[:port]/path[?query]
  Headers headers;     // sent in this order
  std::string body;
  std::chrono::milliseconds connectTimeout{10'000};
  std::chrono::milliseconds totalTimeout{120'000};
  // Whether the request may reach the server twice without harm. Unset: by
  // its method (GET, HEAD, PUT, DELETE and OPTIONS are, POST and PATCH are
  // not). A request that is not idempotent goes out on a connection of its
  // own, so that the transport never resends it by itself when a kept-alive
  // connection turns out to be dead.
  std::optional<bool> idempotent;

  bool isIdempotent() const;

  // A longer reply body ends the request with a TransportError (Kind::Other,
  // "<METHOD> <scheme://host/path>: reply larger than 64 MiB").
  std::size_t maxReplyBytes = kMaxReplyBodyBytes;
};

struct Response {
  int status = 0;
  Headers headers;  // names as received
  std::string body;

  // The first header of that name, compared without regard to case; "" if none.
  std::string header(const std::string& name) const;
};

// The request got no HTTP response. The text names scheme, host and path only,
// never a query string, body or header value.
class TransportError : public Error {
 public:
  enum class Kind { Connect, Timeout, Tls, Connection, Other };
  TransportError(Kind kind, bool mayHaveBeenSent, const std::string& message)
      : Error(message), kind_(kind), mayHaveBeenSent_(mayHaveBeenSent) {}
  Kind kind() const { return kind_; }
  // True when the server may have received (and acted on) the request: a
  // mutating request must then not be repeated.
  bool mayHaveBeenSent() const { return mayHaveBeenSent_; }

 private:
  Kind kind_;
  bool mayHaveBeenSent_;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual Response send(const Request& request) = 0;
};

// Scheme, host and path of a URL (no query, no credentials): the only part of
// a URL that may appear in an error text or log line.
std::string redactUrl(const std::string& url);

}  // namespace corvane::http
