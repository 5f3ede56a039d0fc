/*
 * Finds credentials by trying the environment, a shared profile and the instance profile in turn.
 * Two helper functions turn one source into Credentials or nothing; DefaultCredentialsChain asks
 * them in order and stores the provider that worked in found_. Later calls go straight to that
 * provider, while a search that fails stores nothing, so the next call searches again.
 */
#include "platform/awssdk/credential_chain.hpp"

#include "platform/base/error.hpp"
#include "platform/http/transport.hpp"

namespace corvane::aws {

std::optional<Credentials> environmentCredentials(const EnvLookup& env) {
  auto id = env("AWS_ACCESS_KEY_ID");
  auto secret = env("AWS_SECRET_ACCESS_KEY");
  // One key without the other counts as none, so the chain moves on to its next source.
  if (!id || !secret) return std::nullopt;
  return Credentials{*id, *secret, env("AWS_SESSION_TOKEN").value_or(""), std::nullopt};
}

std::optional<Credentials> profileCredentials(const ProfileSettings& profile) {
  auto id = profile.find("aws_access_key_id");
  auto secret = profile.find("aws_secret_access_key");
  if (id == profile.end() || secret == profile.end()) return std::nullopt;
  auto token = profile.find("aws_session_token");
  return Credentials{id->second, secret->second, token == profile.end() ? "" : token->second,
                     std::nullopt};
}

DefaultCredentialsChain::DefaultCredentialsChain(EnvLookup env, SharedConfig config,
                                                 std::optional<std::string> profile,
                                                 std::shared_ptr<InstanceMetadata> metadata)
    : env_(std::move(env)),
      config_(std::move(config)),
      profile_(std::move(profile)),
      metadata_(std::move(metadata)) {}

Credentials DefaultCredentialsChain::credentials() {
  // The kept provider is asked on each call, so an instance provider can renew. Its errors reach
  // the caller: no other source is tried any more.
  if (found_) return found_->credentials();
  if (!profile_) {
    if (auto c = environmentCredentials(env_)) {
      found_ = std::make_shared<StaticCredentialsProvider>(*c);
      return *c;
    }
  }
  std::string name = profile_.value_or(activeProfileName(env_));
  // A profile that is missing or lacks a key is no error here; the search goes on to the instance
  // profile.
  if (auto p = config_.profile(name)) {
    if (auto c = profileCredentials(*p)) {
      found_ = std::make_shared<StaticCredentialsProvider>(*c);
      return *c;
    }
  }
  if (metadata_) {
    auto instance = std::make_shared<InstanceProfileCredentialsProvider>(metadata_);
    try {
      Credentials c = instance->credentials();
      // Stored only after credentials() succeeded, so a failed attempt leaves found_ empty.
      found_ = instance;
      return c;
    } catch (const Error&) {
      // no instance profile (or not on EC2): no credentials from here
    }
  }
  throw Error("Unable to locate credentials");
}

}  // namespace corvane::aws
