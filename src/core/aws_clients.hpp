#pragma once
// The AWS clients of a run as the process-wide state holds them
// (Globals::aws_client_manager). Core sits below the library that makes the
// clients (lib::AwsClientManager, in lib/brackwen.hpp), so it declares only
// what the mementos ask of them; the library implements it.
#include <memory>

namespace corvane::aws {
class CloudWatchClient;
class Ec2Client;
class S3Client;
}  // namespace corvane::aws

namespace corvane::core {

class AwsClients {
 public:
  virtual ~AwsClients() = default;

  // The same client on every call; no AWS request of its own.
  virtual std::shared_ptr<aws::Ec2Client> getEc2Client() const = 0;
  virtual std::shared_ptr<aws::CloudWatchClient> getCwClient() const = 0;
  virtual std::shared_ptr<aws::S3Client> getS3Client() const = 0;
};

}  // namespace corvane::core
