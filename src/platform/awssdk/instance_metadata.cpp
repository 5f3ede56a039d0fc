/*
 * Reads from the instance metadata service over HTTP and turns the instance profile's answer into
 * credentials. A credentials request first looks at the cached set. When that needs renewal, it
 * makes two GETs through the metadata client, one for the role name and one for that role's JSON
 * document. Each GET first makes sure a session token is held, so token state lives in the
 * metadata client and credential state in the provider. Neither class takes a lock around its
 * state.
 */
#include "platform/awssdk/instance_metadata.hpp"

#include <ctime>
#include <nlohmann/json.hpp>

#include "platform/awssdk/renewal.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::aws {
namespace {

constexpr std::chrono::milliseconds kConnectTimeout{1000};
constexpr std::chrono::milliseconds kTotalTimeout{2000};
// Used twice: as the lifetime asked of the service and, less a minute, as the local expiry.
constexpr int kTokenSeconds = 21600;

http::Request request(const std::string& method, const std::string& url) {
  http::Request r;
  r.method = method;
  r.url = url;
  r.connectTimeout = kConnectTimeout;
  r.totalTimeout = kTotalTimeout;
  return r;
}

}  // namespace

// strptime stops after the seconds, so a trailing "Z" or ".123Z" is left unread. timegm takes the
// fields as UTC, whatever the local time zone is.
std::chrono::system_clock::time_point parseIsoTime(const std::string& text) {
  std::tm tm{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  if (!end) throw ValueError("Invalid time: " + text);
  // A time point counts nanoseconds: about 292 years either side of 1970.
  // A year outside that range would overflow it.
  const time_t seconds = timegm(&tm);
  constexpr auto kLimit =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max())
          .count();
  if (seconds <= -kLimit || seconds >= kLimit) throw ValueError("Invalid time: " + text);
  return std::chrono::system_clock::from_time_t(seconds);
}

InstanceMetadata::InstanceMetadata(std::shared_ptr<http::Transport> transport, const EnvLookup& env)
    : transport_(std::move(transport)),
      endpoint_(env("AWS_EC2_METADATA_SERVICE_ENDPOINT").value_or("http://169.254.169.254")) {
  while (!endpoint_.empty() && endpoint_.back() == '/') endpoint_.pop_back();
}

// An empty result means the GET may go ahead, with token_ if one is held and without a header if
// not. A response in the result is the service's refusal, which get() hands to its caller
// unchanged.
std::optional<http::Response> InstanceMetadata::ensureToken() {
  if (tokenless_ || (token_ && clock().now() < tokenExpiry_)) return std::nullopt;
  token_.reset();
  http::Request tokenRequest = request("PUT", endpoint_ + "/latest/api/token");
  tokenRequest.headers = {{"X-aws-ec2-metadata-token-ttl-seconds", std::to_string(kTokenSeconds)}};
  http::Response answer = transport_->send(tokenRequest);
  if (answer.status == 200) {
    token_ = answer.body;
    // The minute of margin makes a token count as expired after 21540 s, so it is replaced before
    // the service drops it.
    tokenExpiry_ = clock().now() + std::chrono::seconds(kTokenSeconds - 60);
    return std::nullopt;
  }
  // The absence of a token endpoint is remembered in tokenless_, so later requests skip the PUT.
  // Other failing statuses are not remembered, and the next get() tries the PUT again.
  if (answer.status == 404 || answer.status == 405) {
    tokenless_ = true;
    return std::nullopt;
  }
  return answer;
}

// Runs at most twice. A 401 on the second attempt, or one to a request sent without a token, is
// returned like any other answer.
http::Response InstanceMetadata::get(const std::string& path) {
  for (int attempt = 0;; ++attempt) {
    if (auto refused = ensureToken()) return *refused;
    http::Request r = request("GET", endpoint_ + path);
    if (token_) r.headers = {{"X-aws-ec2-metadata-token", *token_}};
    http::Response answer = transport_->send(r);
    // A token the service no longer knows: once more with a new one.
    if (answer.status == 401 && token_ && attempt == 0) {
      // With token_ empty, ensureToken() no longer trusts tokenExpiry_ and sends a new PUT.
      token_.reset();
      continue;
    }
    return answer;
  }
}

InstanceProfileCredentialsProvider::InstanceProfileCredentialsProvider(
    std::shared_ptr<InstanceMetadata> metadata)
    : metadata_(std::move(metadata)) {}

Credentials InstanceProfileCredentialsProvider::credentials() {
  if (cached_ && !needsRenewal(*cached_)) return *cached_;
  const std::string base = "/latest/meta-data/iam/security-credentials/";
  http::Response roles = metadata_->get(base);
  if (roles.status != 200)
    throw Error("Unable to read the instance profile from instance metadata (status " +
                std::to_string(roles.status) + ")");
  // The list holds one role name per line and the first is taken. Without a newline, find gives
  // npos and substr keeps the whole body.
  std::string role = roles.body.substr(0, roles.body.find('\n'));
  http::Response answer = metadata_->get(base + role);
  if (answer.status != 200)
    throw Error("Unable to read the instance profile credentials from instance metadata (status " +
                std::to_string(answer.status) + ")");
  // The depth is checked on the raw text, before a tree is built from it.
  if (text::jsonNestsTooDeep(answer.body))
    throw Error("Instance metadata answered role credentials " + text::jsonTooDeepText());
  // With exceptions off, malformed JSON gives a discarded value. That is not an object, so it ends
  // in the same error as a document without keys.
  auto doc = nlohmann::json::parse(answer.body, nullptr, false);
  if (!doc.is_object() || !doc.contains("AccessKeyId") || !doc.contains("SecretAccessKey"))
    throw Error("Instance metadata answered without role credentials");
  Credentials c;
  c.accessKeyId = doc["AccessKeyId"].get<std::string>();
  c.secretAccessKey = doc["SecretAccessKey"].get<std::string>();
  c.sessionToken = doc.value("Token", "");
  if (doc.contains("Expiration")) c.expiration = parseIsoTime(doc["Expiration"].get<std::string>());
  // Stored only after every field has been read, so a throw above leaves the earlier cached_ in
  // place.
  cached_ = c;
  return c;
}

}  // namespace corvane::aws
