#pragma once
// An AWS session: credentials and a default region, from which service
// clients are made.
//
//   auto base = Session::fromDefaultChain();              // or fromProfile("ops")
//   auto role = base->assumeRole("arn:aws:iam::123456789012:role/x", "TessaroCorvane");
//   std::shared_ptr<QueryCaller> ec2 = role->queryCaller("ec2", "eu-west-1");
//   std::shared_ptr<S3Client> s3 = role->s3Client();
//
// Every session of the process talks through the transport and reads the
// environment of the process-wide AwsContext, which tests replace.
#include <memory>
#include <optional>
#include <string>

#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/credentials.hpp"
#include "platform/awssdk/instance_metadata.hpp"
#include "platform/awssdk/query_service_caller.hpp"
#include "platform/awssdk/s3_client.hpp"
#include "platform/http/transport.hpp"

namespace corvane::aws {

struct AwsContext {
  // nullptr: a libcurl transport trusting AWS_CA_BUNDLE when set (else
  // SSL_CERT_FILE, else the system store), made on first use.
  std::shared_ptr<http::Transport> transport;
  // empty: the process environment.
  EnvLookup env;
};

// The context sessions are made in. setAwsContext({}) restores the real one;
// resetProcessState() does too.
void setAwsContext(AwsContext context);
std::shared_ptr<http::Transport> awsTransport();
const EnvLookup& awsEnvironment();

class Session {
 public:
  // Credentials from the standard chain (environment, AWS_PROFILE or
  // "default" profile, instance profile), looked up at the first request.
  static std::shared_ptr<Session> fromDefaultChain();
  // Credentials of a named profile of the shared files (then the instance
  // profile). Throws Error "The config profile (<name>) could not be found"
  // when neither file has it.
  static std::shared_ptr<Session> fromProfile(const std::string& profile);
  // Fixed credentials (e.g. an assumed role's). ValueError when the key id or
  // the secret is empty.
  static std::shared_ptr<Session> fromCredentials(const Credentials& credentials);

  // A session whose credentials are those of `roleArn`, assumed through STS
  // with this session's credentials, and assumed again shortly before they
  // expire. The first AssumeRole is sent here, so that a refusal shows at
  // once (AwsError).
  std::shared_ptr<Session> assumeRole(const std::string& roleArn, const std::string& sessionName);

  // The region clients get when none is given: AWS_REGION, AWS_DEFAULT_REGION
  // or the profile's region.
  std::optional<std::string> defaultRegion() const;

  // A caller of a query-protocol service ("ec2", "cloudwatch", "sts") in
  // `region` (else the default region).
  std::shared_ptr<QueryServiceCaller> queryCaller(
      const std::string& service, const std::optional<std::string>& region = std::nullopt);
  // An S3 client in `region` (else the default region, else us-east-1).
  std::shared_ptr<S3Client> s3Client(const std::optional<std::string>& region = std::nullopt);

  const std::shared_ptr<CredentialsProvider>& credentialsProvider() const { return credentials_; }

 private:
  Session(std::shared_ptr<CredentialsProvider> credentials, std::string profile);
  std::shared_ptr<CredentialsProvider> credentials_;
  std::string profile_;  // whose region is the default
};

}  // namespace corvane::aws
