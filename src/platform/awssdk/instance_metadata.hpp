#pragma once
// The EC2 instance metadata service: the identity document and the instance
// profile's credentials.
//
// Requests carry a session token (PUT /latest/api/token, kept for its six
// hours less a minute, fetched again when refused) as the service asks of
// current clients; only when the token endpoint is absent (404 or 405, an old
// service) do they go without one. Timeouts are short (1 s to connect,
// 2 s in all) so that a run away from EC2 fails at once instead of hanging.
// The endpoint is AWS_EC2_METADATA_SERVICE_ENDPOINT, else
// http://169.254.169.254.
#include <memory>
#include <optional>
#include <string>

#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/credentials.hpp"
#include "platform/http/transport.hpp"

namespace corvane::aws {

class InstanceMetadata {
 public:
  InstanceMetadata(std::shared_ptr<http::Transport> transport, const EnvLookup& env);

  // GET of `path` (e.g. "/latest/dynamic/instance-identity/document"). Returns
  // the answer whatever its status; a refused token request is returned as
  // the answer. Throws http::TransportError when the service cannot be
  // reached.
  http::Response get(const std::string& path);

  const std::string& endpoint() const { return endpoint_; }

 private:
  // Fetches a token unless one is held; returns the refusal when the service
  // refused one.
  std::optional<http::Response> ensureToken();

  std::shared_ptr<http::Transport> transport_;
  std::string endpoint_;
  std::optional<std::string> token_;
  std::chrono::system_clock::time_point tokenExpiry_{};
  bool tokenless_ = false;
};

// The instance profile's role credentials, renewed shortly before they
// expire. Throws Error when the instance has no role or the service refuses.
class InstanceProfileCredentialsProvider : public CredentialsProvider {
 public:
  explicit InstanceProfileCredentialsProvider(std::shared_ptr<InstanceMetadata> metadata);
  Credentials credentials() override;

 private:
  std::shared_ptr<InstanceMetadata> metadata_;
  std::optional<Credentials> cached_;
};

// "2026-01-02T03:04:05Z" (fractions of a second allowed) as a time point;
// ValueError otherwise, also for a time a time point cannot hold (before
// 1678 or after 2261).
std::chrono::system_clock::time_point parseIsoTime(const std::string& text);

}  // namespace corvane::aws
