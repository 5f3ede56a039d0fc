// Every memento of the NAT gateway and route table libraries goes through
// memento.json and comes back equal, rebuilt by class name.
#include <gtest/gtest.h>

#include <filesystem>

#include "commands/history.hpp"
#include "commands/memento.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel_cmd.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Key order counts here as well as values, because the dumps are compared as text.
TEST(LibraryMementos, RoundTripThroughMementoJson) {
  const Json records = Json::array({Json{{"nat_gw_id", "nat-a"}, {"subnet_id", "s1"}, {"subnet_cidr", "10.0.1.0/24"},
                                         {"bps", 1.5}, {"size", "c5.large"}, {"eip", "1.1.1.1"},
                                         {"initial_size", nullptr}, {"az", "a"}, {"target_spoke", nullptr}}});
  // The list mixes filled and empty fields on purpose: the second entry has a null zone, and the
  // fourth has a null bucket and an empty tag, so null and "" must each survive the file as they
  // are.
  std::vector<std::unique_ptr<commands::Memento>> mementos;
  mementos.push_back(std::make_unique<quorrel::NatGwDeleteMemento>("nat-a", "vpc-1", "/b/vpc-1", "v2"));
  mementos.push_back(std::make_unique<quorrel::NatGwDeleteV2Memento>("nat-a", "vpc-1", "s1", nullptr, "/b/vpc-1", "v2"));
  mementos.push_back(std::make_unique<kettlewyn::SnapshotRTMemento>("/b/vpc-1", "vpc-1", records, "bucket", "s1", "v2"));
  mementos.push_back(std::make_unique<kettlewyn::SnapshotRTOnlyMemento>("/b/vpc-1", "vpc-1", records, nullptr, "", "v2"));
  mementos.push_back(std::make_unique<kettlewyn::SnapshotRTMementoV2>("/b/vpc-1", "vpc-1", records, "bucket", "s2"));
  mementos.push_back(std::make_unique<kettlewyn::NatGwTrafficMemento>("nat-a", "s1", "vpc-1", "/b/vpc-1", "s1"));
  mementos.push_back(std::make_unique<kettlewyn::RouteTableCleanupMemento>("vpc-1", std::vector<std::string>{"nat-a", "nat-b"}));

  // The keys in the stored order.
  EXPECT_EQ(mementos[1]->toDict().dump(),
            R"({"nat_gw_id":"nat-a","vpc_id":"vpc-1","backupdir":"/b/vpc-1","version":"v2","subnet_id":"s1","az":null})");
  // The constructor takes the VPC first, but the stored form puts nat_gw_ids first.
  EXPECT_EQ(mementos[6]->toDict().dump(), R"({"nat_gw_ids":["nat-a","nat-b"],"vpc_id":"vpc-1"})");

  resetProcessState();
  commands::registerAllMementos();
  // The process id keeps test processes that run at the same time apart, and the removal below
  // clears what an earlier process with the same id may have left.
  const fs::path dir = fs::temp_directory_path() / ("corvane-lib-mementos-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  commands::MementoHistory::init(dir.string());
  for (const auto& m : mementos) commands::MementoHistory::append(*m, true);

  // The history is started a second time on the same folder, after a reset, so that what is popped
  // below comes from the file and not from the objects appended above.
  resetProcessState();
  commands::registerAllMementos();
  commands::MementoHistory::init(dir.string());
  // pop() hands out the newest entry first, so the expected list is walked from its end: the first
  // pop is compared with the RouteTableCleanupMemento, the seventh with the NatGwDeleteMemento.
  for (auto it = mementos.rbegin(); it != mementos.rend(); ++it) {
    auto rebuilt = commands::MementoHistory::pop();
    EXPECT_EQ(rebuilt->className(), (*it)->className());
    EXPECT_EQ(rebuilt->toDict().dump(), (*it)->toDict().dump());
  }
  fs::remove_all(dir);
  resetProcessState();
}

// The V2 snapshot memento keeps its NatGwInfo objects in the form the
// command history stores them, and gets equal objects back.
TEST(LibraryMementos, NatGwInfoRecordsAsTheCommandHistoryKeepsThem) {
  // Checked at compile time: a NatGwInfo that no longer fits the concept stops the build instead
  // of failing a test.
  static_assert(commands::NatGwInfoLike<quorrel::NatGwInfo>);
  auto info = std::make_shared<quorrel::NatGwInfo>(
      Json{{"NatGatewayId", "nat-a"}, {"SubnetId", "s1"}, {"NatGatewayAddresses", Json::array({Json{{"PublicIp", "1.1.1.1"}}})},
           {"subnet_cidr", "10.0.1.0/24"}, {"plumetta", "c5.large"}, {"initial_plumetta", "t3.medium"}, {"az", "a"}});
  // Only the outer object gets a target spoke, so the chain of records is two deep.
  info->setTargetSpoke(std::make_shared<quorrel::NatGwInfo>(
      Json{{"NatGatewayId", "nat-virtual-1"}, {"SubnetId", "s2"}, {"NatGatewayAddresses", Json::array({Json{{"PublicIp", "3.3.3.3"}}})}}));
  const Json records = kettlewyn::natGwRecords({info});
  Json expected = commands::CommandHistory::log_rec(*info);
  // log_rec is called once for each object and the results are nested by hand. The inner record
  // ends the chain with an explicit null, since the spoke has no spoke of its own.
  expected["target_spoke"] = commands::CommandHistory::log_rec(*info->target_spoke);
  expected["target_spoke"]["target_spoke"] = nullptr;
  EXPECT_EQ(records[0], expected);
  // The objects are turned back into records before the comparison, so the check covers their
  // contents and not their pointers.
  EXPECT_EQ(kettlewyn::natGwRecords(kettlewyn::natGwInfosOf(records)), records);
}

// A record without the "version" key must still load, and it reads as "v1". The second half shows
// the limit of that leniency: with just nat_gw_id given, the rebuild throws instead of returning a
// half-filled memento.
TEST(LibraryMementos, SnapshotMementoWithoutVersionIsLayoutV1) {
  resetProcessState();
  commands::registerAllMementos();
  auto m = commands::Memento::rebuild(
      "SnapshotRTMemento",
      Json{{"backupdir", "/b"}, {"vpc_id", "vpc-1"}, {"nat_gw_infos", Json::array()}, {"s3_bucket", "x"}, {"tag", "s1"}});
  EXPECT_EQ(m->toDict()["version"], "v1");
  EXPECT_THROW(commands::Memento::rebuild("NatGwTrafficMemento", Json{{"nat_gw_id", "n"}}), TypeError);
  resetProcessState();
}

}  // namespace
}  // namespace corvane::lib
