#pragma once
// The AWS clients of a configuration-driven run: EC2 and CloudWatch in the
// VPC's account and region through the VPC's IAM role, and S3 for the backup
// mirror through the workflow account's role (or the environment's
// credentials when the configuration names no workflow account).
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "core/aws_clients.hpp"
#include "platform/awssdk/cloudwatch_client.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/s3_client.hpp"
#include "platform/awssdk/session.hpp"

namespace corvane::lib {

using Record = nlohmann::ordered_json;

// The identity document of the EC2 instance that runs the tool, read from the
// instance metadata service (with its session token; see
// platform/awssdk/instance_metadata.hpp). An answer other than 200 prints
// "  **Error** failed to deduce workflow account number from meta data" on
// the standard output and ends the process with status 1 (ProcessExit{1}).
// No service within the short time limit: http::TransportError. A body that
// is not a JSON object: ValueError.
Record get_aws_metadata();

// An AWS session with the temporary credentials of `role_arn`, assumed (as
// "TessaroCorvane") with the credentials of `profile`, or of the default
// chain when no profile is given. The credentials are assumed again shortly
// before they expire. When the answer's credentials are unusable (a key
// missing), prints the progress line "<date time> The AWS new session attempt
// has failed" and returns that text instead. A missing profile, no
// credentials or a refused AssumeRole throw their error, printing nothing.
std::variant<std::shared_ptr<aws::Session>, std::string> start_aws_session(
    const std::string& role_arn, const std::optional<std::string>& profile = std::nullopt);

class AwsClientManager final : public core::AwsClients {
 public:
  // Makes the three clients from a per-VPC configuration record; throws the
  // error of the first step that fails (KeyError for a missing key, AwsError
  // for a refused AssumeRole, ...), ends the process as get_aws_metadata does.
  explicit AwsClientManager(const Record& config);

  // The same client on every call.
  std::shared_ptr<aws::Ec2Client> getEc2Client() const override { return ec2_client_; }
  std::shared_ptr<aws::CloudWatchClient> getCwClient() const override { return cw_client_; }
  std::shared_ptr<aws::S3Client> getS3Client() const override { return s3_client_; }

 private:
  std::shared_ptr<aws::Ec2Client> ec2_client_;
  std::shared_ptr<aws::CloudWatchClient> cw_client_;
  std::shared_ptr<aws::S3Client> s3_client_;
};

// "arn:aws:iam::<account>:role/<role>", each value in its text form (an
// account number held as a number gives its decimal digits).
std::string roleArn(const Record& accountId, const Record& roleName);

}  // namespace corvane::lib
