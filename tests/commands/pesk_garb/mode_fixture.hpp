#pragma once
// A handler of a migration mode called in-process, as the entry program
// calls it, against moto (patched: a deleted NAT gateway frees its EIP) and
// the controller stand-in, whose spoke gateways take EIPs and routes in moto.
//
// The seeded VPC: one public subnet per NAT gateway (AZ a, b, c, ...), each
// NAT gateway on its own EIP, an internet gateway with a public route table,
// and one private route table per NAT gateway whose default route goes to it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/controller/controller_test_support.hpp"
#include "fakes/moto/moto_seed.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/query_caller.hpp"
#include "platform/awssdk/s3_client.hpp"

namespace corvane::commands::modetest {

using Json = nlohmann::ordered_json;

class ModeHandlerCallTest : public fakes::StandInBase, public ::testing::Test {
 protected:
  static constexpr const char* kBucket = "corvane-backups";
  static constexpr const char* kPasswordEnv = "CORVANE_MODE_TEST_PW";
  static constexpr const char* kAccountId = "123456789012";

  void SetUp() override;
  void TearDown() override;

  // fakes::seedVpc: 10.40.0.0/16, NAT gateway i in a public subnet of its
  // own in AZ a + i, a public route table to the internet gateway (no
  // subnet associated), private route tables without subnets.
  fakes::SeededVpc seed(int natCount);
  // The per-VPC configuration of `mode` for the seeded VPC.
  Json config(const std::string& mode, const Json& hsMode = 2) const;

  // Runs a handler operation: 0 when it returns, else the status of the
  // ProcessExit it raised. Other failures reach the test.
  int run(const std::function<void(const Json&)>& op, const Json& config);

  // Default-route target of every route table of the VPC.
  std::map<std::string, std::string> defaultRoutes() const;
  // Every route of the VPC: "<rtb> <destination> <target>".
  std::set<std::string> routes() const;
  // The available NAT gateways of the VPC: id -> "<subnet> <public ip>".
  std::map<std::string, std::string> availableNatgws() const;
  // The NAT gateway of a subnet now available there ("" when none).
  std::string natIn(const std::string& subnet) const;

  std::string vpcFolder() const;
  std::string s3Prefix() const;
  Json localJson(const std::string& rel) const;
  std::set<std::string> s3Keys() const;
  std::string s3Object(const std::string& key) const;
  void putS3Object(const std::string& key, const std::string& content) const;
  std::string stdoutText() const { return out_->text(); }
  // Log lines of one logger prefix-free: "LEVEL:message".
  std::vector<std::string> logLines() const { return logs_->lines(); }
  bool logged(const std::string& line) const;
  // Controller actions sent, in order.
  std::vector<std::string> actions() const;
  // EC2 actions sent by the code under test (not the fixture's), in order.
  std::vector<std::string> ec2Actions() const;
  void forgetEc2Actions();

  fakes::SeededVpc vpc_;
  std::shared_ptr<aws::QueryCaller> raw_;
  std::shared_ptr<aws::Ec2Client> ec2_;
  std::shared_ptr<aws::S3Client> s3_;
};

}  // namespace corvane::commands::modetest
