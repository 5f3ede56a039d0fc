#pragma once
// Where credentials come from when none are given.
#include <memory>
#include <optional>
#include <string>

#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/credentials.hpp"
#include "platform/awssdk/instance_metadata.hpp"

namespace corvane::aws {

// AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and AWS_SESSION_TOKEN; none unless
// both keys are set.
std::optional<Credentials> environmentCredentials(const EnvLookup& env);

// aws_access_key_id, aws_secret_access_key and aws_session_token of a profile;
// none unless both keys are set.
std::optional<Credentials> profileCredentials(const ProfileSettings& profile);

// The standard chain: the environment's keys, then the keys of the profile
// AWS_PROFILE names (else "default") in the shared files, then the instance
// profile. With an explicit profile: that profile's keys, then the instance
// profile (the environment's keys are passed over, as a profile was asked
// for). The first source that has credentials is kept for the life of the
// provider. Throws Error "Unable to locate credentials" when no source has
// any.
class DefaultCredentialsChain : public CredentialsProvider {
 public:
  DefaultCredentialsChain(EnvLookup env, SharedConfig config, std::optional<std::string> profile,
                          std::shared_ptr<InstanceMetadata> metadata);
  Credentials credentials() override;

 private:
  EnvLookup env_;
  SharedConfig config_;
  std::optional<std::string> profile_;
  std::shared_ptr<InstanceMetadata> metadata_;
  std::shared_ptr<CredentialsProvider> found_;
};

}  // namespace corvane::aws
