/*
 * Builds controller requests, owns the transport that carries them and decodes the replies. The
 * request builders share controllerRequest for method, URL and time limits, and encodeForm for the
 * fields, which end up in the body or the query string. A caller passes the finished request to
 * controllerTransport(), which creates a curl transport on first use, and may give the response to
 * parseReply. The transport lives in one process-wide slot that can be replaced or cleared.
 */
#include "lib/zelphard_http.hpp"

#include <mutex>
#include <vector>

#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

#include "platform/http/curl_transport.hpp"

namespace corvane::lib {
namespace {

constexpr const char* kFormContentType = "application/x-www-form-urlencoded";

// The unsigned char matters for bytes from 0x80 up: 0xE9 yields the hex indexes 14 and 9, hence
// %E9, where a signed value would index outside the table. As an example, "a b/c" becomes
// "a+b%2Fc".
void appendEscaped(std::string& out, const std::string& s) {
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0x0F];
    }
  }
}

// Returns the slot itself, so callers can fill or replace it. The first call also registers a
// reset hook, once per process, that empties the slot; the next controllerTransport() then builds
// a new transport.
std::shared_ptr<http::Transport>& transportSlot() {
  static std::shared_ptr<http::Transport> slot;
  static std::once_flag registered;
  std::call_once(registered, [] {
    registerResetHook("corvane.lib.zelphard_http", [] { transportSlot().reset(); });
  });
  return slot;
}

}  // namespace

// Tests for the key only, so a `results` of null or an empty list still counts.
bool hasResults(const Json& reply) { return reply.is_object() && reply.contains("results"); }

std::string noResultsText(const Json& reply, const std::string& action, int httpStatus) {
  std::vector<std::string> notes;
  if (httpStatus != 0) notes.push_back("HTTP status " + std::to_string(httpStatus));
  if (reply.is_object()) {
    const auto reason = reply.find("reason");
    if (reason != reply.end() && reason->is_string()) {
      std::string text = reason->get<std::string>();
      // Cut before quoting, so the closing quote survives and the dots stand inside it.
      if (text.size() > 200) text = text.substr(0, 200) + "...";
      notes.push_back("reason: " + text::repr(Json(text)));
    }
  }
  std::string out = "The controller's reply to " + action + " has no results";
  // The first note opens the bracket and later ones follow a comma; with no notes, neither bracket
  // is written.
  for (std::size_t i = 0; i < notes.size(); ++i) out += (i ? ", " : " (") + notes[i];
  return notes.empty() ? out : out + ")";
}

std::string encodeForm(const Form& form) {
  std::string out;
  for (const auto& [name, value] : form) {
    if (!value) continue;
    // Testing the output rather than the position avoids a stray "&" when leading fields are
    // skipped. Fields a=1, b without a value and c="" give "a=1&c=": an empty value is sent, a
    // missing one is not.
    if (!out.empty()) out += '&';
    appendEscaped(out, name);
    out += '=';
    appendEscaped(out, *value);
  }
  return out;
}

namespace {

// A controller request with the connect limit every request has.
http::Request controllerRequest(const char* method, const std::string& url,
                                std::chrono::milliseconds total) {
  http::Request r;
  r.method = method;
  r.url = url;
  r.connectTimeout = kControllerConnectTimeout;
  r.totalTimeout = total;
  return r;
}

}  // namespace

http::Request formPostRequest(const std::string& url, const Form& form,
                              const http::Headers& headers, std::chrono::milliseconds total) {
  http::Request r = controllerRequest("POST", url, total);
  r.headers.emplace_back("Content-Type", kFormContentType);
  // Caller headers are appended after the form content type and do not replace it.
  for (const auto& h : headers) r.headers.push_back(h);
  r.body = encodeForm(form);
  return r;
}

http::Request queryGetRequest(const std::string& url, const Form& form,
                              std::chrono::milliseconds total) {
  http::Request r = controllerRequest("GET", url, total);
  std::string query = encodeForm(form);
  // A URL that already has a query is extended with "&", otherwise "?" starts one. When no field
  // has a value, the URL stays as it was.
  if (!query.empty()) r.url += (url.find('?') == std::string::npos ? "?" : "&") + query;
  return r;
}

http::Request formBodyGetRequest(const std::string& url, const Form& form,
                                 std::chrono::milliseconds total) {
  http::Request r = controllerRequest("GET", url, total);
  r.headers.emplace_back("Content-Type", kFormContentType);
  r.body = encodeForm(form);
  return r;
}

// The reference is good only while the slot or another owner holds the transport, so fetch it per
// request and do not keep it across setControllerTransport or a reset.
http::Transport& controllerTransport() {
  auto& slot = transportSlot();
  if (!slot) slot = http::makeCurlTransport();
  return *slot;
}

void setControllerTransport(std::shared_ptr<http::Transport> transport) {
  transportSlot() = std::move(transport);
}

Json parseReply(const http::Response& response) {
  // The status only goes into the error text and is not judged: a 500 with a JSON body decodes
  // like any other reply.
  const std::string reply = "The controller's reply (HTTP status " +
                            std::to_string(response.status) + ")";
  // Checked before parsing, so an over-nested body never reaches the parser and gets its own error
  // text.
  if (text::jsonNestsTooDeep(response.body)) throw ValueError(reply + " is " + text::jsonTooDeepText());
  try {
    return Json::parse(response.body);
  } catch (const Json::exception&) {
    // parse_error, and out_of_range for a number too large for any type.
    throw ValueError(reply + " is not JSON");
  }
}

}  // namespace corvane::lib
