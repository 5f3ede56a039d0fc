// Controller login: an API token and the version-2 login when the controller
// hands one out, the version-1 login otherwise. No line written here carries
// the password, the token or the session id.
#include <functional>

#include "core/record_access.hpp"
#include "lib/zelphard.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib {
namespace {

log::Logger& loginLogger() { return log::getLogger("corvane.lib.zelphard"); }

bool equalsTrue(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() == 1.0;
  return false;
}

// Runs one login request and reads the session id from its reply. A reply
// without one means the controller refused the login; that, and any failure
// of the request or of its reply, ends the run with status 1.
std::string sessionIdFrom(const std::function<http::Response()>& sendLogin) {
  try {
    const Json reply = parseReply(sendLogin());
    const Json* cid = core::findMember(reply, "CID");
    if (cid == nullptr) {
      loginLogger().error("  Check your Controller password");
      throw ProcessExit{1};
    }
    return text::str(*cid);
  } catch (const std::exception& e) {
    loginLogger().error(std::string("  ") + e.what());
    throw ProcessExit{1};
  }
}

Form loginForm(const std::string& username, const std::string& password) {
  return {{"action", "login"}, {"username", username}, {"password", password}};
}

}  // namespace

std::optional<std::string> getApiToken(const std::string& api_endpoint_url,
                                       const std::string& keyword_for_log,
                                       const std::string& indent) {
  loginLogger().info("- Use Controller login V2 API");
  SendTessaroApiArgs args;
  args.api_endpoint_url = api_endpoint_url;
  args.request_method = "GET";
  args.payload = {{"action", "get_api_token"}};
  args.keyword_for_log = keyword_for_log;
  args.indent = indent + "    ";
  const http::Response response = _send_tessaro_api(args);
  const Json reply = parseReply(response);
  if (reply.is_object() && reply.contains("return") && equalsTrue(reply["return"])) {
    if (!hasResults(reply)) {
      // As a refusal: the version-1 login follows.
      loginLogger().error("  " + noResultsText(reply, "get_api_token", response.status));
      return std::nullopt;
    }
    const Json& token = core::member(core::member(reply, "results"), "api_token");
    if (token.is_null()) return std::nullopt;
    return text::str(token);
  }
  loginLogger().error("  not available!");
  return std::nullopt;
}

std::string getCidV2(const std::string& api_ep_url, const std::string& ctrl_user,
                     const std::string& ctrl_pwd, const std::string& api_token) {
  return sessionIdFrom([&] { return loginV2(api_ep_url, ctrl_user, ctrl_pwd, api_token); });
}

http::Response loginV2(const std::string& api_endpoint_url, const std::string& username,
                       const std::string& password, const std::string& api_token,
                       const std::string& keyword_for_log, const std::string& indent) {
  SendTessaroApiArgs args;
  args.api_endpoint_url = api_endpoint_url;
  args.payload = loginForm(username, password);
  args.headers = http::Headers{{"X-Access-Key", api_token}};
  args.keyword_for_log = keyword_for_log;
  args.indent = indent + "    ";
  return _send_tessaro_api(args);
}

http::Response login(const std::string& api_endpoint_url, const std::string& username,
                     const std::string& password, const std::string& keyword_for_log,
                     const std::string& indent) {
  SendTessaroApiArgs args;
  args.api_endpoint_url = api_endpoint_url;
  args.payload = loginForm(username, password);
  args.keyword_for_log = keyword_for_log;
  args.indent = indent + "    ";
  return _send_tessaro_api(args);
}

std::pair<std::string, std::string> getCid(const std::string& controller_ip,
                                           const std::string& ctrl_user,
                                           const std::string& ctrl_pwd) {
  const std::string v2Url = "https://" + controller_ip + "/v2/api";
  if (std::optional<std::string> token = getApiToken(v2Url))
    return {"v2", getCidV2(v2Url, ctrl_user, ctrl_pwd, *token)};

  loginLogger().info("- Use controller login V1 API");
  const std::string v1Url = "https://" + controller_ip + "/v1/api";
  return {"v1", sessionIdFrom([&] { return login(v1Url, ctrl_user, ctrl_pwd); })};
}

}  // namespace corvane::lib
