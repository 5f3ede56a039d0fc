#pragma once
// Mode trulbeck run in process against moto (patched: a deleted NAT gateway
// frees its EIP) and the controller stand-in, which places spoke gateways on
// their EIPs in moto and lets SNAT take the default routes.
//
// The VPC: public subnets A, B, C (us-east-1a, b, c) with NAT gateways X, Y,
// Z on their own EIPs, a second public subnet A2 in us-east-1a and a public
// subnet D in us-east-1d without NAT gateway, one private route table per
// NAT gateway (0.0.0.0/0 to it), and a public table to the internet gateway.
// The NAT gateway list is written by hand as command 0 of history.json, as
// brisolde leaves it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/controller/controller_test_support.hpp"
#include "fakes/controller/fake_controller.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/query_caller.hpp"
#include "platform/awssdk/s3_client.hpp"

namespace corvane::commands::trulbeck::testing {

using Json = nlohmann::ordered_json;

struct NatSeed {
  std::string subnet, cidr, az, alloc, eip, nat, rtb;
};

class TrulbeckTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A new process: fresh state, AWS pointed at moto, the stand-in's CA
  // trusted, handlers and mementos registered, logs and stdout captured.
  void newProcess();

  // The configuration; `change` edits it.
  Json config() const;
  // The NAT gateway record of a seeded NAT gateway, as brisolde stores it.
  Json record(const NatSeed& n, const std::string& size, const std::string& initialSize) const;
  // history.json of the VPC backup folder with command 0 holding `records`.
  void writeList(const Json& records) const;
  // X, Y, Z: sizes t3.medium, record 0 initial t3.large.
  Json threeRecords() const;

  // The handler operation through the registry; the exit status (0 when it
  // returns, a stop's, or 1 for a failure that leaves the operation, whose
  // text is kept in uncaught_ as the program writes it on the standard
  // error).
  int run(const std::string& operation, const Json& cfg);
  std::string uncaught_;
  int execute(const Json& cfg) { return run("execute", cfg); }

  // --- What the run left -------------------------------------------------------
  std::string folder() const;  // the VPC backup folder
  Json mementos() const;       // memento.json, [] when absent
  std::vector<std::string> classnames() const;
  std::vector<std::size_t> beginMarks() const;  // from 0: fakes::beginMarks
  // memento.json as the S3 mirror holds it (null when absent).
  Json mirroredMementos();
  // The available NAT gateways of a subnet.
  Json availableIn(const std::string& subnet);
  // Who holds an EIP: the network interface id ("" when free).
  std::string holderOf(const std::string& alloc);
  // Destination -> target of a table's routes.
  std::map<std::string, std::string> routesOf(const std::string& rtb);
  // The spoke actions the stand-in received, in order (login and account
  // actions left out).
  std::vector<std::string> spokeActions() const;
  // The messages of the per-VPC log (every run so far), banners left out.
  std::vector<std::string> logLines() const;
  bool logged(const std::string& line) const;
  std::string stdoutText() const { return out_ ? out_->text() : ""; }

  std::string dir_;
  std::unique_ptr<fakes::FakeController> controller_;
  std::shared_ptr<aws::QueryCaller> raw_;
  std::shared_ptr<aws::Ec2Client> ec2_;
  std::unique_ptr<fakes::StdoutCapture> out_;
  std::string vpc_, igw_, publicRtb_;
  NatSeed X, Y, Z;
  NatSeed A2, D;  // public subnets without NAT gateway (alloc/eip: a free EIP)
};

}  // namespace corvane::commands::trulbeck::testing
