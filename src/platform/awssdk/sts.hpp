#pragma once
// STS AssumeRole, and the credentials of an assumed role.
#include <memory>
#include <optional>
#include <string>

#include "platform/awssdk/credentials.hpp"
#include "platform/awssdk/query_caller.hpp"

namespace corvane::aws {

// AssumeRole with RoleArn and RoleSessionName only. Returns the answer's
// Credentials (AccessKeyId, SecretAccessKey, SessionToken, Expiration).
// Throws AwsError when refused, KeyError("Credentials") when the answer has
// none.
Credentials assumeRole(QueryCaller& sts, const std::string& roleArn,
                       const std::string& sessionName);

// The credentials of one role, assumed on first use and again shortly before
// they expire. `sts` signs with the credentials the role is assumed from.
class AssumeRoleCredentialsProvider : public CredentialsProvider {
 public:
  AssumeRoleCredentialsProvider(std::shared_ptr<QueryCaller> sts, std::string roleArn,
                                std::string sessionName);
  Credentials credentials() override;

 private:
  std::shared_ptr<QueryCaller> sts_;
  std::string roleArn_, sessionName_;
  std::optional<Credentials> cached_;
};

}  // namespace corvane::aws
