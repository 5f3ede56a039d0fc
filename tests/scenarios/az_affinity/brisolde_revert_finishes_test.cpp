// brisolde --revert after its mirror refused one upload or deletion during an
// earlier revert: the refused revert may end 1, the next one ends 0 with the
// VPC as before and the step folders gone here and in S3. Then the stored
// layout of brisolde and of trulbeck after it: every record holds exactly
// the keys its writer gives.
#include <gmock/gmock.h>

#include <filesystem>

#include "fakes/dropping_proxy/dropping_proxy.hpp"
#include "scenarios/az_affinity/az_affinity_support.hpp"
#include "scenarios/config_modes/stored_layout.hpp"

namespace corvane::scenarios {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

class BrisoldeRevertFinishes : public AzAffinityScenario {
 protected:
  void SetUp() override {
    AzAffinityScenario::SetUp();
    controller_->setApiToken("api-token-1");
  }
  RunResult run(const std::string& yaml, const std::vector<std::string>& extra = {}) {
    controller_->clearRequests();
    return runConfig(yaml, extra);
  }
};

TEST_F(BrisoldeRevertFinishes, RevertAfterARefusedMirrorRequestFinishes) {
  struct Row {
    const char* request;
    const char* method;
    const char* rel;  // the refused object, below the VPC folder
  };
  const std::vector<Row> rows = {
      {"a deletion of a step folder's record", "DELETE", "4_merge/memento.json"},
      {"a deletion of the first step folder's record", "DELETE", "2_cleanup/memento.json"},
      {"the upload of the emptied NAT gateway list", "PUT", "history.json"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.request);
    TearDown();
    SetUp();
    const AzFixture f = seedAzFixture();
    const VpcSnapshot before = snapshot(f.vpc);
    const std::string yaml = writeBrisoldeConfig(f);
    const RunResult forward = run(yaml);
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err;
    ASSERT_EQ(s3Objects(s3Prefix(f.vpc) + "/" + row.rel).size(), 1u);

    {
      fakes::DroppingProxy proxy(motoPort());
      const std::string marker =
          std::string(row.method) + " /" + kBucket + "/" + s3Prefix(f.vpc) + "/" + row.rel + " ";
      proxy.refuse(marker);
      awsEndpoint_ = proxy.endpoint();
      const RunResult refused = run(yaml, {"--revert"});
      awsEndpoint_.clear();
      ASSERT_EQ(proxy.count(marker), 1) << refused.out << refused.err;
      EXPECT_THAT(refused.status, ::testing::AnyOf(0, 1)) << refused.out << refused.err;
    }
    // What the refusal left in S3: the object as it was.
    EXPECT_EQ(s3Objects(s3Prefix(f.vpc) + "/" + row.rel).size(), 1u);

    const RunResult r = run(yaml, {"--revert"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("**Error**")));
    EXPECT_THAT(readText(mainLog()), Not(HasSubstr("**Error**")));
    EXPECT_EQ(snapshot(f.vpc), before);
    EXPECT_TRUE(cloneTables(f).empty()) << ::testing::PrintToString(cloneTables(f));
    EXPECT_EQ(folderJson(f, "history.json"), Json::array());
    for (const char* step : {"2_cleanup", "3_az_affinity", "4_merge"}) {
      EXPECT_FALSE(fs::exists(vpcFolder(f.vpc) + "/" + step)) << step;
      for (const auto& [key, bytes] : s3Objects(s3Prefix(f.vpc) + "/" + step + "/")) ADD_FAILURE() << key;
    }
    const auto mirrored = s3Objects(s3Prefix(f.vpc) + "/history.json");
    ASSERT_EQ(mirrored.size(), 1u);
    EXPECT_EQ(Json::parse(mirrored.begin()->second), Json::array());
  }
}

// brisolde's step folders, then trulbeck's records beside them: each run's
// records hold exactly their writers' keys.
TEST_F(BrisoldeRevertFinishes, StoredRecordsHoldExactlyTheirWritersKeys) {
  const AzFixture f = seedAzFixture();
  const RunResult merged = run(writeBrisoldeConfig(f));
  ASSERT_EQ(merged.status, 0) << merged.out << merged.err;
  const auto check = [&] {
    return stored_layout::checkVpcFolder(vpcFolder(f.vpc), s3Objects(s3Prefix(f.vpc) + "/"), s3Prefix(f.vpc));
  };
  using Names = std::set<std::string>;
  const Names steps = {"1_pre_merge/history.json", "2_cleanup/memento.json", "3_az_affinity/memento.json",
                       "4_merge/history.json", "4_merge/memento.json", "history.json"};
  const Names brisolde = {"SaveStateMemento",    "SnapshotRTOnlyMemento",    "RouteTableCleanupMemento",
                          "SnapshotRTMemento",   "RouteTableAzCloneMemento", "NatGwTrafficMemento"};
  const stored_layout::Found prepared = check();
  EXPECT_EQ(prepared.files, steps);
  EXPECT_EQ(prepared.classes, brisolde);

  const RunResult replaced = run(writeConfig(vpcConfig("trulbeck", f.vpc), "trulbeck.yaml"));
  ASSERT_EQ(replaced.status, 0) << replaced.out << replaced.err;
  Names files = steps, classes = brisolde;
  files.insert("memento.json");
  for (const char* cls : {"NatGwDeleteV2Memento", "HsSpokeCreateMemento", "SnatEnableMemento"}) classes.insert(cls);
  const stored_layout::Found done = check();
  EXPECT_EQ(done.files, files);
  EXPECT_EQ(done.classes, classes);
}

}  // namespace
}  // namespace corvane::scenarios
