#pragma once
// AWS credentials and where they come from.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace corvane::aws {

struct Credentials {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty for long-term keys
  // When temporary credentials stop working; none for long-term keys.
  std::optional<std::chrono::system_clock::time_point> expiration;
};

// Hands out credentials for each request. A provider of temporary credentials
// renews them shortly before they expire, so every call may return new ones.
class CredentialsProvider {
 public:
  virtual ~CredentialsProvider() = default;
  // Throws corvane::Error (an AwsError or a plain one saying what is missing)
  // when no credentials can be had.
  virtual Credentials credentials() = 0;
};

// Always the same credentials.
class StaticCredentialsProvider : public CredentialsProvider {
 public:
  explicit StaticCredentialsProvider(Credentials c) : credentials_(std::move(c)) {}
  Credentials credentials() override { return credentials_; }

 private:
  Credentials credentials_;
};

}  // namespace corvane::aws
