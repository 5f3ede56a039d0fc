#pragma once
// The plumbing every controller request shares: form encoding, the transport
// that carries the requests, their time limits and the decoding of a reply.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/transport.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib {

using Json = text::Json;

// One form field. A field without a value is left out of the request.
using FormField = std::pair<std::string, std::optional<std::string>>;
using Form = std::vector<FormField>;

// application/x-www-form-urlencoded text of the fields that have a value, in
// their order: letters, digits and "-_.~" stay, a blank becomes "+", every
// other byte %XX.
std::string encodeForm(const Form& form);

// Time limits. The controller answers the deployment and removal of a gateway
// only once the work is done, which takes minutes; every other action answers
// within seconds. A controller that hangs must not hang a migration.
inline constexpr std::chrono::milliseconds kControllerConnectTimeout{15'000};
inline constexpr std::chrono::milliseconds kControllerRequestTimeout{120'000};
inline constexpr std::chrono::milliseconds kControllerGatewayTimeout{1'800'000};

// Requests in the three shapes the controller takes.
http::Request formPostRequest(const std::string& url, const Form& form,
                              const http::Headers& headers = {},
                              std::chrono::milliseconds total = kControllerRequestTimeout);
http::Request queryGetRequest(const std::string& url, const Form& form,
                              std::chrono::milliseconds total = kControllerRequestTimeout);
// A GET whose fields travel form-encoded in the body, none in the URL.
http::Request formBodyGetRequest(const std::string& url, const Form& form,
                                 std::chrono::milliseconds total = kControllerRequestTimeout);

// The transport that carries controller requests: TLS with the server
// certificate verified against the system store (or SSL_CERT_FILE). Tests
// install their own; setControllerTransport(nullptr) restores the default.
http::Transport& controllerTransport();
void setControllerTransport(std::shared_ptr<http::Transport> transport);

// The body of a controller reply decoded as JSON. Throws ValueError when the
// body is not JSON, or nests deeper than text::kMaxJsonNesting; the text says
// so without repeating the body.
Json parseReply(const http::Response& response);

// Whether the controller's reply holds the `results` a step needs.
bool hasResults(const Json& reply);

// What a step says of a reply without `results` (an error page, a refusal, a
// reply after an interrupted request): which action's reply it was and, as
// far as the reply tells, why: "The controller's reply to <action> has no
// results (HTTP status 500, reason: 'No such gateway')". The status is left
// out when `httpStatus` is 0; the reason (the reply's text "reason", at most
// 200 characters) when the reply gives none.
std::string noResultsText(const Json& reply, const std::string& action, int httpStatus = 0);

}  // namespace corvane::lib
