#pragma once
// The configuration-driven runs of a migration mode inside the test process,
// as corvane runs them (command line, start-up, dispatch), against the shared
// moto server and a controller stand-in that acts in moto. Each run() starts
// as a new process would: fresh process state, the same AWS and controller.
//
// A test seeds a VPC with NAT gateways (fakes::seedVpc: each in a public
// subnet of its own, or in an earlier one's, on a new EIP, with a private
// route table whose default route leads to it, associated with a private
// subnet; an internet gateway, no public route table), writes the mode's
// YAML and runs it.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/logging/logging_fixture.hpp"
#include "fakes/controller/fake_controller.hpp"
#include "fakes/moto/moto_seed.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/query_caller.hpp"

namespace corvane::commands::modes_test {

using Json = nlohmann::ordered_json;

inline constexpr const char* kPasswordVar = "CORVANE_MODES_TEST_PASSWORD";
inline constexpr const char* kSpoke = "spoke-1";

struct SeedNat {
  std::string az;         // letter: "a" is us-east-1a
  int sameSubnetAs = -1;  // -1: a public subnet of its own
};

using SeededNat = fakes::SeededNatGateway;

class ModeCommandLineRunTest : public testing::FreshLoggingTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Fresh process state with the AWS context on moto and the controller
  // transport trusting the stand-in.
  void freshProcess();
  // corvane --yaml_file <config> <extra...>; the status it returns or ends with.
  int run(const std::vector<std::string>& extra = {});

  // The VPC and its NAT gateways, in this order.
  void seed(const std::vector<SeedNat>& nats);
  // The per-VPC configuration of `mode`; written by run().
  Json config_;
  void makeConfig(const std::string& mode, int hsMode, bool tests);

  // Observing.
  std::string vpcFolder() const;
  Json memento(const std::string& sub = "") const;  // memento.json of the folder (or a sub-folder)
  Json history(const std::string& sub = "") const;  // history.json likewise
  std::vector<std::string> classes(const Json& mementos) const;
  std::vector<bool> marks(const Json& mementos) const;
  // Route table id -> the target of its 0.0.0.0/0 route (a NAT gateway,
  // network interface or gateway id; "" without one).
  std::map<std::string, std::string> defaultRoutes();
  // The stand-in's requests of the last run(): action names, in order, and
  // those that change something (not login, list_*, get_*).
  std::vector<std::string> actions() const;
  std::vector<std::string> changingActions() const;
  std::vector<fakes::RecordedRequest> requestsOf(const std::string& action) const;
  // The log records of the last run, "LEVEL:message", operation banners in.
  std::string console() const { return err_.str(); }
  std::string printed() const { return cout_.str(); }
  // The records of the last run as "LEVEL:message".
  std::string records() const;
  void writeFile(const std::string& path, const std::string& content) const;

  std::unique_ptr<fakes::FakeController> controller_;
  std::shared_ptr<aws::QueryCaller> raw_;
  std::shared_ptr<aws::Ec2Client> ec2_;
  std::string vpc_;
  std::vector<SeededNat> nats_;
  std::ostringstream out_, cout_;
  std::string yaml_;
};

}  // namespace corvane::commands::modes_test
