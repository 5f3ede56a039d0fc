#pragma once
// The controller REST client: the retrying request sender, the two checks of
// a controller reply, and the controller login that yields the session id.
#include <optional>
#include <string>
#include <utility>

#include "lib/zelphard_http.hpp"
#include "platform/base/error.hpp"
#include "platform/http/transport.hpp"

#include "lib/exception.hpp"

namespace corvane::lib {

inline constexpr const char* kDefaultKeywordForLog = "tqv-migration-function---";
inline constexpr const char* kPlaceholderControllerAddress = "controller.invalid";

// The arguments of _send_tessaro_api, each with its default; callers set the
// ones they need by name.
struct SendTessaroApiArgs {
  std::string api_endpoint_url =
      std::string("https://") + kPlaceholderControllerAddress + "/v1/api";
  std::string request_method = "POST";  // GET or POST, in any case
  Form payload;                         // query parameters for GET, form fields for POST
  std::optional<http::Headers> headers; // sent with POST only
  int retry_count = 5;
  std::string keyword_for_log = kDefaultKeywordForLog;
  std::string indent;
};

// Sends the request until the controller answers with HTTP status 200, at most
// retry_count times, pausing 1, 2, 4, ... seconds between attempts and
// printing its progress on the standard output. Returns that reply whatever
// its body says. Throws TessaroException once every attempt has failed (its
// text lists what each attempt left behind), and at once, sending nothing,
// for a method other than GET and POST or a retry count below 1.
http::Response _send_tessaro_api(const SendTessaroApiArgs& args);

// False, after one ERROR record "  <reply>", when the reply's `return` equals
// false (false or 0); true otherwise. KeyError when the reply has no `return`.
bool handleControllerApiFailure(const Json& response);

// Throws TessaroException("  <reply>") when the reply's `return` equals
// false; returns otherwise. Prints and logs nothing.
void handleControllerApiFailureAndExit(const Json& response);

// --- Controller login -----------------------------------------------------

// Logs in, over the version-2 API when the controller hands out an API token
// and over the version-1 API otherwise, and returns ("v2" or "v1", CID).
// A refused login or a login request that fails for good logs an ERROR line
// and ends the process with status 1; a token request that fails for good
// throws TessaroException.
std::pair<std::string, std::string> getCid(const std::string& controller_ip,
                                           const std::string& ctrl_user,
                                           const std::string& ctrl_pwd);

// The steps of getCid.
std::optional<std::string> getApiToken(
    const std::string& api_endpoint_url =
        std::string("https://") + kPlaceholderControllerAddress + "/v2/api",
    const std::string& keyword_for_log = kDefaultKeywordForLog,
    const std::string& indent = "    ");
std::string getCidV2(const std::string& api_ep_url, const std::string& ctrl_user,
                     const std::string& ctrl_pwd, const std::string& api_token);
http::Response loginV2(const std::string& api_endpoint_url, const std::string& username,
                       const std::string& password, const std::string& api_token,
                       const std::string& keyword_for_log = kDefaultKeywordForLog,
                       const std::string& indent = "    ");
http::Response login(const std::string& api_endpoint_url, const std::string& username,
                     const std::string& password,
                     const std::string& keyword_for_log = kDefaultKeywordForLog,
                     const std::string& indent = "    ");

}  // namespace corvane::lib
