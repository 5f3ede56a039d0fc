#pragma once
// A Transport for tests: records every request it is given and answers from a
// script, so that a test can assert the exact sequence of calls and inject
// faults by name.
//
// Answers come from a queue first (reply(), and the faults throttleNext(),
// failNextWith(), dropConnection(), timeoutNext(), each answering one request
// in the order they were queued), and when the queue is empty from the routes,
// the first route whose matcher accepts the request. A request that nothing
// answers fails the test with std::logic_error naming it.
//
// Error replies take the shape the service of the request would use: EC2's
// <Response><Errors><Error> for the query protocol with Version 2016-11-15,
// <ErrorResponse><Error> for the other query services (STS, CloudWatch), and
// S3's <Error> for everything else.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/transport.hpp"

namespace corvane::fakes {

class ScriptedTransport : public http::Transport {
 public:
  using Responder = std::function<http::Response(const http::Request&)>;
  using Matcher = std::function<bool(const http::Request&)>;
  enum class When { BeforeSend, AfterSend };

  // Queue an answer for the next request.
  ScriptedTransport& reply(int status, std::string body, http::Headers headers = {});
  ScriptedTransport& reply(Responder responder);

  // Answer, when nothing is queued, every request that `matcher` accepts.
  ScriptedTransport& route(Matcher matcher, Responder responder);
  // ... every query-protocol request with Action=<action>.
  ScriptedTransport& onAction(const std::string& action, int status, std::string body);
  ScriptedTransport& onAction(const std::string& action, Responder responder);
  // ... every request with this method whose path (no query) is `path`.
  ScriptedTransport& on(const std::string& method, const std::string& path, int status,
                        std::string body);
  ScriptedTransport& on(const std::string& method, const std::string& path, Responder responder);

  // Faults, queued like replies.
  // A throttling error reply (400 with the code; S3 uses 503 "SlowDown").
  ScriptedTransport& throttleNext(const std::string& code = "Throttling");
  // An error reply with this status (code by default from the status).
  ScriptedTransport& failNextWith(int status, const std::string& code = "");
  // The connection is lost: before the request left (never seen by the
  // service) or after it was sent (it may have been acted on).
  ScriptedTransport& dropConnection(When when = When::AfterSend);
  // No answer in time, likewise before or after sending.
  ScriptedTransport& timeoutNext(When when = When::AfterSend);

  http::Response send(const http::Request& request) override;

  // Every request given to send(), faults included, in order.
  const std::vector<http::Request>& requests() const { return requests_; }
  // One line per request: the Action of a query-protocol request, else
  // "<METHOD> <path>" (path without query).
  std::vector<std::string> calls() const;
  size_t queued() const { return queue_.size(); }

  // Helpers for assertions and responders.
  static std::string path(const http::Request& request);  // without query
  // Decoded name/value pairs of the form body (query protocol) or of the URL
  // query (REST).
  static std::vector<std::pair<std::string, std::string>> formParams(const http::Request& request);
  static std::vector<std::pair<std::string, std::string>> queryParams(const http::Request& request);
  // The value of a form (else query) parameter; "" when absent.
  static std::string param(const http::Request& request, const std::string& name);
  static std::string header(const http::Request& request, const std::string& name);
  // An error reply body in the shape of the request's service.
  static std::string errorBody(const http::Request& request, const std::string& code,
                               const std::string& message);

 private:
  std::vector<Responder> queue_;
  std::vector<std::pair<Matcher, Responder>> routes_;
  std::vector<http::Request> requests_;
};

}  // namespace corvane::fakes
