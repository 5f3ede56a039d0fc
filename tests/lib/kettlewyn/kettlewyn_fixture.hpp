/*
 * Gives each test its own process state, log capture, scratch folder and an EC2 client whose
 * requests are recorded and answered from queued replies. A test queues replies on caller_, runs
 * library code with ec2_, then compares requests() and logLines() with expected lists. SetUp also
 * puts ec2_ behind the process-wide client manager. Table tests call fresh() between cases; it
 * leaves the scratch folder and the process state as they are.
 */
#pragma once
// Fresh process state, captured logs, a scratch folder and a recorded EC2
// client for the route table library tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "fakes/ec2_only_clients.hpp"
#include "core/Globals.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "fakes/dry_run.hpp"
#include "core/aws_clients.hpp"
#include "lib/quorrel/test_replies.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib::kettlewyn {

namespace fs = std::filesystem;
namespace r = testing::replies;
using Lines = std::vector<std::string>;

class KettlewynTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    logs_ = std::make_unique<fakes::LogCapture>();
    // The process id and the test name keep test processes that run side by side out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / ("corvane-kettlewyn-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    core::Globals::aws_client_manager = std::make_shared<fakes::Ec2OnlyClients>(ec2_);
  }
  void TearDown() override {
    logs_.reset();
    fs::remove_all(dir_);
    resetProcessState();
  }
  // A fresh recorder and log capture for the next case of a table.
  void fresh() {
    *caller_ = testing::RecordedQueryCaller();
    // The old capture goes first: assigning straight over it would build the new one while the old
    // one still exists.
    logs_.reset();
    logs_ = std::make_unique<fakes::LogCapture>();
  }
  Lines requests() const { return r::requests(*caller_); }
  Lines logLines() const { return logs_->lines(); }
  std::string dir() const { return dir_.string(); }
  void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }

  // Must stay above ec2_, whose initialiser reads it. fresh() assigns into this object instead of
  // replacing it, so ec2_ keeps the same recorder.
  std::shared_ptr<testing::RecordedQueryCaller> caller_ = std::make_shared<testing::RecordedQueryCaller>();
  std::shared_ptr<aws::Ec2Client> ec2_ = std::make_shared<aws::Ec2Client>(caller_);
  std::unique_ptr<fakes::LogCapture> logs_;
  fs::path dir_;
};

inline Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Lines banner(const std::string& name) {
  const std::string rule = "WARNING:---------------------------------------------";
  return {"WARNING:", rule, "WARNING:", "WARNING:" + name, "WARNING:", rule, "WARNING:"};
}

// A snapshot file of one table with routes {destination, NAT gateway}.
inline std::string snapshotText(const std::string& rtb,
                                const std::vector<std::pair<std::string, std::string>>& routes) {
  nlohmann::ordered_json t = {{"RouteTableId", rtb}, {"Routes", nlohmann::ordered_json::array()}};
  for (const auto& [dest, nat] : routes) {
    nlohmann::ordered_json route = {{"DestinationCidrBlock", dest}};
    // "nat-a" and "NAT-A" are both written as NatGatewayId, while a target such as "local" goes in
    // as GatewayId.
    if (nat.rfind("nat-", 0) == 0 || nat.rfind("NAT-", 0) == 0) route["NatGatewayId"] = nat; else route["GatewayId"] = nat;
    t["Routes"].push_back(route);
  }
  return t.dump(2);
}

}  // namespace corvane::lib::kettlewyn
