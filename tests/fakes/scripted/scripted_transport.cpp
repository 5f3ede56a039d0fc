/*
 * Answers HTTP requests from a script instead of a network. send() records the request, then uses
 * the oldest queued one-time responder, and only with an empty queue looks for a matching standing
 * route. Every scripting method ends in reply(), which fills the queue, or route(), which adds to
 * the list, and returns the transport for chaining. Responders run at send time, so error bodies
 * can take the form that fits the actual request. The static helpers at the end parse requests for
 * both the matchers and the tests.
 */
#include "fakes/scripted/scripted_transport.hpp"

#include <cctype>
#include <stdexcept>

namespace corvane::fakes {
namespace {

// Undoes form encoding: "a%2Fb+c" becomes "a/b c". A percent sign without two hex digits after it
// is kept as it is, so "50%" stays "50%".
std::string decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() &&
               std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      // Skips the two digits; the loop itself steps over the percent sign.
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits first and decodes afterwards, so an encoded "&" or "=" stays inside its value. Order and
// duplicates are kept, and empty items are dropped: "a=1&&b" gives (a, 1) and (b, "").
std::vector<std::pair<std::string, std::string>> splitForm(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    if (!item.empty()) {
      // Only the first "=" separates, so "x=a=b" has the value "a=b".
      size_t eq = item.find('=');
      if (eq == std::string::npos)
        out.emplace_back(decode(item), "");
      else
        out.emplace_back(decode(item.substr(0, eq)), decode(item.substr(eq + 1)));
    }
    start = end + 1;
  }
  return out;
}

// Tells form-style AWS calls, which name their action in the body, from REST calls such as S3's,
// which use method and path. The test is a plain text search, so any POST whose body contains
// "Action=" counts.
bool isQueryProtocol(const http::Request& r) {
  return r.method == "POST" && r.body.find("Action=") != std::string::npos;
}

std::string defaultCode(int status) {
  switch (status) {
    case 500:
      return "InternalError";
    case 502:
      return "BadGateway";
    case 503:
      return "ServiceUnavailable";
    case 504:
      return "GatewayTimeout";
    case 403:
      return "AccessDenied";
    case 404:
      return "NotFound";
    default:
      // Other statuses fall into two groups: 501 gives InternalError and 429 gives BadRequest.
      return status >= 500 ? "InternalError" : "BadRequest";
  }
}

}  // namespace

// The lambda owns copies of the body and headers, so the caller's values may go away before the
// request comes.
ScriptedTransport& ScriptedTransport::reply(int status, std::string body, http::Headers headers) {
  return reply(
      [status, body = std::move(body), headers = std::move(headers)](const http::Request&) {
        http::Response r;
        r.status = status;
        r.body = body;
        r.headers = headers;
        return r;
      });
}

ScriptedTransport& ScriptedTransport::reply(Responder responder) {
  queue_.push_back(std::move(responder));
  return *this;
}

// Routes are never used up. They are tried in the order added, so a specific one must be added
// before a general one that also matches.
ScriptedTransport& ScriptedTransport::route(Matcher matcher, Responder responder) {
  routes_.emplace_back(std::move(matcher), std::move(responder));
  return *this;
}

ScriptedTransport& ScriptedTransport::onAction(const std::string& action, int status,
                                               std::string body) {
  return onAction(action, [status, body = std::move(body)](const http::Request&) {
    http::Response r;
    r.status = status;
    r.body = body;
    return r;
  });
}

// Compares the whole action name, so "DescribeVpcs" does not catch "DescribeVpcsExtra".
ScriptedTransport& ScriptedTransport::onAction(const std::string& action, Responder responder) {
  return route(
      [action](const http::Request& r) {
        return isQueryProtocol(r) && param(r, "Action") == action;
      },
      std::move(responder));
}

ScriptedTransport& ScriptedTransport::on(const std::string& method, const std::string& p,
                                         int status, std::string body) {
  return on(method, p, [status, body = std::move(body)](const http::Request&) {
    http::Response r;
    r.status = status;
    r.body = body;
    return r;
  });
}

ScriptedTransport& ScriptedTransport::on(const std::string& method, const std::string& p,
                                         Responder responder) {
  // The path is compared without its query string and without decoding, so p must be written as it
  // stands in the URL.
  return route([method, p](const http::Request& r) { return r.method == method && path(r) == p; },
               std::move(responder));
}

// Whether this is a form-style or an S3-style throttle is decided when the request arrives. With
// code "Throttling", a form request gets 400 and Throttling, while any other gets 503 and
// SlowDown; a different code is passed on unchanged in both cases.
ScriptedTransport& ScriptedTransport::throttleNext(const std::string& code) {
  return reply([code](const http::Request& r) {
    http::Response res;
    bool s3 = !isQueryProtocol(r);
    std::string c = s3 && code == "Throttling" ? "SlowDown" : code;
    res.status = s3 ? 503 : 400;
    res.body = errorBody(r, c, "Rate exceeded");
    return res;
  });
}

ScriptedTransport& ScriptedTransport::failNextWith(int status, const std::string& code) {
  // An empty code is replaced by the usual one for the status, so 503 alone gives
  // ServiceUnavailable.
  std::string c = code.empty() ? defaultCode(status) : code;
  return reply([status, c](const http::Request& r) {
    http::Response res;
    res.status = status;
    res.body = errorBody(r, c, "Scripted failure " + std::to_string(status));
    return res;
  });
}

// Throws instead of answering. The flag passed to the error is true only for When::AfterSend,
// which lets tests tell a request that may have taken effect from one that never left.
ScriptedTransport& ScriptedTransport::dropConnection(When when) {
  return reply([when](const http::Request& r) -> http::Response {
    throw http::TransportError(
        http::TransportError::Kind::Connection, when == When::AfterSend,
        r.method + " " + http::redactUrl(r.url) + ": connection failed (scripted drop)");
  });
}

ScriptedTransport& ScriptedTransport::timeoutNext(When when) {
  return reply([when](const http::Request& r) -> http::Response {
    throw http::TransportError(
        http::TransportError::Kind::Timeout, when == When::AfterSend,
        r.method + " " + http::redactUrl(r.url) + ": timed out (scripted timeout)");
  });
}

http::Response ScriptedTransport::send(const http::Request& request) {
  // Recorded before any responder runs, so dropped, timed-out and unscripted requests are listed
  // too.
  requests_.push_back(request);
  if (!queue_.empty()) {
    Responder next = std::move(queue_.front());
    // Taken off the queue before it is called: a responder that throws is still used up, and one
    // that queues further replies does not disturb its own storage.
    queue_.erase(queue_.begin());
    return next(request);
  }
  for (auto& [matcher, responder] : routes_)
    if (matcher(request)) return responder(request);
  // Neither a queued reply nor a route fits, so the test's script is incomplete. A logic_error
  // keeps this apart from scripted network failures, which are TransportErrors.
  throw std::logic_error("ScriptedTransport: nothing scripted for " + request.method + " " +
                         request.url +
                         (isQueryProtocol(request) ? " Action=" + param(request, "Action") : ""));
}

// Gives one short line for each request, such as "DescribeVpcs" for a form call or "PUT /b/k" for
// any other.
std::vector<std::string> ScriptedTransport::calls() const {
  std::vector<std::string> out;
  for (const auto& r : requests_)
    out.push_back(isQueryProtocol(r) ? param(r, "Action") : r.method + " " + path(r));
  return out;
}

std::string ScriptedTransport::path(const http::Request& r) {
  auto scheme = r.url.find("://");
  size_t from = r.url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  if (from == std::string::npos) return "/";
  // Without "?" or "#" the computed length is huge, and substr cuts it at the end of the URL.
  return r.url.substr(from, r.url.find_first_of("?#", from) - from);
}

std::vector<std::pair<std::string, std::string>> ScriptedTransport::formParams(
    const http::Request& r) {
  return isQueryProtocol(r) ? splitForm(r.body) : queryParams(r);
}

std::vector<std::pair<std::string, std::string>> ScriptedTransport::queryParams(
    const http::Request& r) {
  auto q = r.url.find('?');
  return q == std::string::npos ? std::vector<std::pair<std::string, std::string>>{}
                                : splitForm(r.url.substr(q + 1));
}

// Body parameters win over URL ones, and the first of several equal names is returned. A missing
// name and an empty value both give "".
std::string ScriptedTransport::param(const http::Request& r, const std::string& name) {
  for (const auto& [k, v] : formParams(r))
    if (k == name) return v;
  for (const auto& [k, v] : queryParams(r))
    if (k == name) return v;
  return "";
}

std::string ScriptedTransport::header(const http::Request& r, const std::string& name) {
  // Borrows the lookup of http::Response, so request headers are matched by the same name rules as
  // response headers.
  http::Response probe;
  probe.headers = r.headers;
  return probe.header(name);
}

// Clients read the code from different places in the XML, so the wrapper must fit the service: EC2
// nests it under Response and Errors, other form-style services under ErrorResponse, and S3 has
// Error as the root. EC2 is recognised by its API version in the form.
std::string ScriptedTransport::errorBody(const http::Request& r, const std::string& code,
                                         const std::string& message) {
  if (isQueryProtocol(r) && param(r, "Version") == "2016-11-15")
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Response><Errors><Error><Code>" + code +
           "</Code><Message>" + message +
           "</Message></Error></Errors><RequestID>scripted-request"
           "</RequestID></Response>";
  if (isQueryProtocol(r))
    return "<ErrorResponse><Error><Type>Sender</Type><Code>" + code + "</Code><Message>" + message +
           "</Message></Error><RequestId>scripted-request</RequestId></ErrorResponse>";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code><Message>" +
         message + "</Message><RequestId>scripted-request</RequestId></Error>";
}

}  // namespace corvane::fakes
