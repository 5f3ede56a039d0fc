#pragma once
// The run's AWS clients as a memento's restore takes them from
// core::Globals, for tests that need only EC2: CloudWatch and S3 are absent.
#include <memory>
#include <utility>

#include "core/aws_clients.hpp"
#include "platform/awssdk/ec2_client.hpp"

namespace corvane::fakes {

class Ec2OnlyClients : public core::AwsClients {
 public:
  explicit Ec2OnlyClients(std::shared_ptr<aws::Ec2Client> ec2) : ec2_(std::move(ec2)) {}
  std::shared_ptr<aws::Ec2Client> getEc2Client() const override { return ec2_; }
  std::shared_ptr<aws::CloudWatchClient> getCwClient() const override { return nullptr; }
  std::shared_ptr<aws::S3Client> getS3Client() const override { return nullptr; }

 private:
  std::shared_ptr<aws::Ec2Client> ec2_;
};

}  // namespace corvane::fakes
