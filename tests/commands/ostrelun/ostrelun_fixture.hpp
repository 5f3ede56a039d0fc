#pragma once
// Mode ostrelun run in this process against moto (the patched server) and
// the controller stand-in acting in AWS. Every AWS and controller request
// passes one recorder, so a test sees the whole request order of a run and
// can refuse a request or end the "process" (a Killed, as a kill would: no
// rollback, no upload, nothing the program catches) right before or after
// one.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/controller/controller_test_support.hpp"
#include "fakes/moto/moto_server.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/query_caller.hpp"
#include "platform/http/transport.hpp"

namespace corvane::commands::ostrelun::testing {

using Json = nlohmann::ordered_json;

// One request as the recorder saw it: "ec2 DeleteNatGateway",
// "ctl create_multicloud_primary_gateway", "s3 PUT", ...
struct Seen {
  std::string line;
  http::Request request;
};

// What the recorder throws to end the "process" as a kill would: neither a
// failure nor a stop of the program's, so no code of the program runs after
// it; run() gives status 137 for it.
struct Killed {};

class Recorder {
 public:
  std::vector<Seen> seen;
  std::thread::id runThread = std::this_thread::get_id();
  // Faults: the next request whose line is `line` gets an error answer
  // (AWS: 400 with `code`; controller: {"return": false}), or ends the
  // process before it is sent or after its answer.
  // Garbage: status 200 with an HTML page.
  enum class Fault { Refuse, Garbage, ExitBefore, ExitAfter };
  void add(std::string line, Fault fault, int skip = 0) { faults.push_back({std::move(line), fault, skip}); }
  std::optional<Fault> take(const std::string& line);
  std::vector<std::string> lines() const;
  void clear() { seen.clear(); }

 private:
  struct Pending {
    std::string line;
    Fault fault;
    int skip;
  };
  std::vector<Pending> faults;
};

class OstrelunTest : public fakes::StandInBase, public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Empty AWS (the mirror's bucket only), the stand-in as at the start, no
  // main log: for a table of runs in one test.
  void freshVpc();
  // A VPC with n NAT gateways, one per subnet, each with an EIP and a
  // private route table whose default route leads to it, a public table to
  // an internet gateway, and one day of traffic per NAT gateway (bytes in
  // each direction; 432000000 is 80000.0 bps). Sizes: small < 1000 bps <=
  // medium < 100000 bps <= large.
  void seed(const std::vector<double>& bytesPerDay);
  // The configuration of the run; `edit` changes it.
  Json config(const std::function<void(Json&)>& edit = nullptr) const;

  // A fresh process: state reset, clients and transports pointed at moto
  // and the stand-in through the recorder, registrations, logs placed.
  void newProcess();
  // Runs operation `op` ("execute", "revert", "cleanup") of the registered
  // handler as a process would: the status it ends with (ProcessExit; 137
  // when killed), or 1 for an error that leaves the handler, else the run's
  // status (0, 40).
  int run(const std::string& op, const Json& cfg, bool freshProcess = true);

  // memento.json of the VPC folder: the class names, and the positions
  // (from 0: fakes::beginMarks) of the records with a begin mark.
  Json mementos() const;
  std::vector<std::string> mementoClasses() const;
  std::vector<std::size_t> beginMarks() const;
  Json history() const;
  // The main log's messages (time stamp cut off), from `from` on.
  std::vector<std::string> logLines() const;
  // What a partial rollback restored, in order: the banner of each restore
  // logged after the first "  **Error** " line ("NatGwCmd", "HsSpokeCmd",
  // ...; "Test" for the baseline test's memento), up to the upload.
  std::vector<std::string> restoreTrail() const;
  // The requests of the last run, "ec2 <Action>" / "ctl <action>".
  std::vector<std::string> requests() const { return recorder_->lines(); }
  // The requests that change something (AWS actions other than Describe,
  // Get, List; controller actions other than logins, lists and look-ups).
  std::vector<std::string> changingRequests() const;

  // AWS state.
  std::string call(const std::string& action, const aws::QueryParams& params, const std::string& member);
  Json availableNatGateways() const;
  // rtb -> {destination -> target id}
  std::map<std::string, std::map<std::string, std::string>> routes() const;
  // Association of each seeded EIP: the NAT gateway id, the stand-in's
  // network interface, or "" when free.
  std::vector<std::string> eipHolders() const;
  // S3 object of the mirror, "" when absent.
  std::optional<std::string> s3Object(const std::string& name) const;

  std::string folder() const;
  // A file of the VPC folder; no value when absent.
  std::optional<std::string> localFile(const std::string& name) const;

  fakes::MotoServer& server() const;
  // The stand-in's state before any run.
  Json cleanController_;

  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  std::shared_ptr<aws::QueryCaller> raw_;
  std::shared_ptr<aws::Ec2Client> ec2_;
  std::string base_;
  std::string vpc_, igw_, publicRtb_;
  std::vector<std::string> subnets_, cidrs_, nats_, eips_, allocs_, rtbs_;
};

}  // namespace corvane::commands::ostrelun::testing
