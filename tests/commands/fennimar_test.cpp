// Mode fennimar without AWS: the walk over accounts, regions and VPCs (which
// VPC configurations the steps get, in which order, between which banners,
// and where a faulty document stops it), clear_s3 over an in-memory S3, the
// record positions the consolidation retires, and the two operations that
// only log. Whole runs against the AWS emulator are in
// tests/scenarios/config_modes/fennimar_test.cpp.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/fennimar.hpp"
#include "commands/history.hpp"
#include "core/fralvinet.hpp"
#include "core/gorvinth.hpp"
#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "fakes/s3mem/mem_s3_client.hpp"
#include "lib/quorrel/test_replies.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

using FennimarManager = fennimar::Manager;

// Three accounts: the first with a region listing vpc-a twice (first and
// last entry differ by spoke_gw_name), vpc-b and vpc-c, and a region without
// VPCs; the second without regions; the third with one VPC in its second
// region.
Json fennimarDoc() {
  // Parsed anew on each call, so a test may spoil its copy. The id vpc-a appears again under the
  // third account to show that repeated ids are merged within a region's list and not across
  // accounts.
  return Json::parse(R"({
    "id": "fennimar",
    "terraform": {"terraform_output": "/srv/out", "tf_cloud": null, "module_name": "m",
                  "terraform_version": "1.5", "tessaro_provider": "p", "aws_provider": "a"},
    "tessaro": {"controller_ip": "10.1.2.3", "tf_controller_access": {"username": "admin"},
                "ctrl_role_app": "ctrl-app", "ctrl_role_ec2": "ctrl-ec2",
                "gateway_role_app": "gw-app", "gateway_role_ec2": "gw-ec2"},
    "aws": {"s3": {"name": "bkt", "role_name": "s3-role", "account": "111111111111", "region": "us-east-1"}},
    "config": {"natgw_backup_dir": "natgw", "import_resources": false},
    "account_info": [
      {"account_id": "111111111111", "role_name": "role-a", "account_name": "acct-a",
       "hpe": "false", "max_hpe_performance": null, "spoke_ha": "true", "spoke_gw_size": "t3.small",
       "regions": [{"region": "us-east-1",
                    "vpcs": [{"vpc_id": "vpc-a", "spoke_gw_size": null, "spoke_gw_name": "a-first"},
                             {"vpc_id": "vpc-b", "spoke_gw_size": null, "spoke_gw_name": "b"},
                             {"vpc_id": "vpc-a", "spoke_gw_size": null, "spoke_gw_name": "a-last"},
                             {"vpc_id": "vpc-c", "spoke_gw_size": null, "spoke_gw_name": "c"}]},
                   {"region": "us-west-2", "vpcs": []}]},
      {"account_id": "222222222222", "role_name": "role-b", "account_name": "acct-b",
       "hpe": "false", "max_hpe_performance": null, "spoke_ha": "true", "spoke_gw_size": "t3.small",
       "regions": []},
      {"account_id": "333333333333", "role_name": "role-c", "account_name": "acct-c",
       "hpe": "false", "max_hpe_performance": null, "spoke_ha": "true", "spoke_gw_size": "t3.small",
       "regions": [{"region": "eu-west-1", "vpcs": []},
                   {"region": "eu-central-1",
                    "vpcs": [{"vpc_id": "vpc-a", "spoke_gw_size": null, "spoke_gw_name": "d"}]}]}
    ]})");
}

// Reduces a walk to the lines that show its order. Steps and banners go to the same captured log,
// so their relative position can be compared as one list.
class FennimarWalk : public FrameworkTest {
 protected:
  // Walks `doc`, each step noting "<account> <region> <vpc_id> <spoke_gw_name>"
  // on a logger of its own, and returns the account and region banner lines
  // and the step lines in the order they were logged.
  std::vector<std::string> walkLines(const Json& doc) {
    // Each step gets a configuration for one VPC, with the account id and region placed beside the
    // VPC's own settings under "vpc". Reading them back here shows which account, region and entry
    // it was built from.
    FennimarManager::walk(doc, [](const Json& c) {
      log::getLogger("corvane.test.step")
          .info("STEP " + c["vpc"]["aws_account_id"].get<std::string>() + " " +
                c["vpc"]["region"].get<std::string>() + " " + c["vpc"]["vpc_id"].get<std::string>() +
                " " + c["vpc"]["spoke_gw_name"].get<std::string>());
    });
    // Not reached when the walk throws; a test that expects a stop calls outline itself.
    return outline();
  }
  // Keeps the lines by their prefix and drops the rest. It reads everything captured since the
  // last clear, so walks that are to be judged apart need logs.clear between them.
  std::vector<std::string> outline() const {
    std::vector<std::string> lines;
    for (const auto& m : logs.messages()) {
      if (m.rfind("    Account ID", 0) == 0 || m.rfind("    Region", 0) == 0 || m.rfind("STEP", 0) == 0 ||
          m.rfind("- Clear S3", 0) == 0)
        lines.push_back(m);
    }
    return lines;
  }
};

// Four entries in us-east-1 give three steps, since the two for vpc-a become one. The vpc-a of the
// third account still gets its own.
TEST_F(FennimarWalk, OneStepPerDistinctVpcIdInWalkOrderBetweenTheBanners) {
  // vpc-a's step comes first (where the id first appears) but is built from
  // its last entry; empty regions and an account without regions get their
  // banners and count as positions, so the third account is built at index 2.
  EXPECT_EQ(walkLines(fennimarDoc()), (std::vector<std::string>{
                                          "    Account ID :  111111111111",
                                          "    Region     :  us-east-1",
                                          "STEP 111111111111 us-east-1 vpc-a a-last",
                                          "STEP 111111111111 us-east-1 vpc-b b",
                                          "STEP 111111111111 us-east-1 vpc-c c",
                                          "    Region     :  us-west-2",
                                          "    Account ID :  222222222222",
                                          "    Account ID :  333333333333",
                                          "    Region     :  eu-west-1",
                                          "    Region     :  eu-central-1",
                                          "STEP 333333333333 eu-central-1 vpc-a d",
                                      }));
}

// Settings are read in stages, and the banners logged before the stop show which stage failed.
// Global options are read before the first banner, an account's options after its own banner but
// before its first region's, a region's ids before the first step there, and a VPC's settings just
// before its step.
TEST_F(FennimarWalk, FaultyDocumentStopsWhereItsFaultIsMet) {
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each changes only
    // the document it is handed.
    void (*spoil)(Json& doc);
    std::vector<std::string> outline;  // banners and steps before the stop
    std::string error;
  };
  // Two cases differ only in where the missing member is read. Without the vpc_id of the fourth
  // entry no step of the region runs, because the ids are gathered first. Without the
  // spoke_gw_name of the second entry, vpc-a's step has already run when vpc-b's configuration
  // fails.
  const std::vector<Case> cases = {
      {"second account without hpe",
       [](Json& d) { d["account_info"][2].erase("hpe"); },
       {"    Account ID :  111111111111", "    Region     :  us-east-1",
        "STEP 111111111111 us-east-1 vpc-a a-last", "STEP 111111111111 us-east-1 vpc-b b",
        "STEP 111111111111 us-east-1 vpc-c c", "    Region     :  us-west-2", "    Account ID :  222222222222",
        "    Account ID :  333333333333"},
       "'hpe'"},
      {"a region's VPC entry without vpc_id",
       [](Json& d) { d["account_info"][0]["regions"][0]["vpcs"][3].erase("vpc_id"); },
       {"    Account ID :  111111111111", "    Region     :  us-east-1"},
       "'vpc_id'"},
      {"a VPC entry without spoke_gw_name",
       [](Json& d) { d["account_info"][0]["regions"][0]["vpcs"][1].erase("spoke_gw_name"); },
       {"    Account ID :  111111111111", "    Region     :  us-east-1", "STEP 111111111111 us-east-1 vpc-a a-last"},
       "'spoke_gw_name'"},
      {"no account_info", [](Json& d) { d.erase("account_info"); }, {}, "'account_info'"},
      {"a global option missing", [](Json& d) { d["terraform"].erase("module_name"); }, {}, "'module_name'"},
      {"empty account_info and a global option missing",
       [](Json& d) {
         // With no account to visit, the missing option can only be noticed if the global options
         // are read independently of the accounts.
         d["account_info"] = Json::array();
         d["tessaro"].erase("tf_controller_access");
       },
       {},
       "'tf_controller_access'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Otherwise the outline would still hold the banners of the case before.
    logs.clear();
    Json doc = fennimarDoc();
    c.spoil(doc);
    try {
      walkLines(doc);
      ADD_FAILURE() << "the walk did not stop";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // Checked after the catch, because the lines logged up to the exception are the evidence of
    // how far the walk came.
    EXPECT_EQ(outline(), c.outline);
  }
}

// An empty list is a valid document and logs no banner. That the global options are read even so
// is shown by the last case of the test above.
TEST_F(FennimarWalk, EmptyAccountListReadsTheGlobalOptionsAndTakesNoStep) {
  Json doc = fennimarDoc();
  doc["account_info"] = Json::array();
  EXPECT_TRUE(walkLines(doc).empty());
}

// A mirror is addressed as backup dir, account id and VPC id, so the same VPC id under another
// account is a different mirror. Only combinations the walk visits may be emptied.
TEST_F(FennimarWalk, ClearS3EmptiesEveryVpcMirrorOfTheWalkAndNothingElse) {
  auto s3 = std::make_shared<fakes::MemS3Client>();
  s3->put("bkt", "natgw/111111111111/vpc-a/memento.json", "[]");
  // An object in a subfolder, which has to go along with those directly under the VPC.
  s3->put("bkt", "natgw/111111111111/vpc-a/rt/rtb-1.txt", "{}");
  s3->put("bkt", "natgw/111111111111/vpc-c/history.json", "[]");
  s3->put("bkt", "natgw/333333333333/vpc-a/history.json", "[]");
  s3->put("bkt", "natgw/111111111111/vpc-z/history.json", "[]");  // not in the document
  s3->put("bkt", "natgw/222222222222/vpc-a/history.json", "[]");  // account 2 lists no VPC
  // The source ignores the configuration it is passed and hands out this one store, so what
  // clear_s3 removes can be seen in s3 afterwards.
  BaseCaseHandler::setS3ClientSource([s3](const Json&) { return s3; });

  FennimarManager::clear_s3(fennimarDoc());

  // What is left is the VPC that the document does not name and the one under an account without
  // regions.
  EXPECT_EQ(s3->keys("bkt"), (std::vector<std::string>{"natgw/111111111111/vpc-z/history.json",
                                                        "natgw/222222222222/vpc-a/history.json"}));
  // vpc-b has nothing stored and still gets its line, while vpc-a, listed twice, is cleared once.
  EXPECT_EQ(outline(), (std::vector<std::string>{
                           "    Account ID :  111111111111",
                           "    Region     :  us-east-1",
                           "- Clear S3 bkt/natgw/111111111111/vpc-a",
                           "- Clear S3 bkt/natgw/111111111111/vpc-b",
                           "- Clear S3 bkt/natgw/111111111111/vpc-c",
                           "    Region     :  us-west-2",
                           "    Account ID :  222222222222",
                           "    Account ID :  333333333333",
                           "    Region     :  eu-west-1",
                           "    Region     :  eu-central-1",
                           "- Clear S3 bkt/natgw/333333333333/vpc-a",
                       }));
}

TEST_F(FennimarWalk, CleanupAndS3DownloadLogOneLineAndTouchNothing) {
  auto s3 = std::make_shared<fakes::MemS3Client>();
  // Filling the store with put does not count as a call, so an entry in calls would have to come
  // from one of the two operations.
  s3->put("bkt", "natgw/111111111111/vpc-a/memento.json", "[]");
  BaseCaseHandler::setS3ClientSource([s3](const Json&) { return s3; });
  // Whatever the configuration holds: it is not read.
  FennimarManager::cleanup(Json::object());
  FennimarManager::s3_download(fennimarDoc());
  const auto records = logs.records();
  // Counted over all loggers, so neither operation logs banners: they do not walk the document.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].logger, "corvane.commands.fennimar");
  EXPECT_EQ(records[0].level, log::INFO);
  EXPECT_EQ(records[0].message, "**Alert** corvane.commands.fennimar.Manager.cleanup - Not implemented");
  EXPECT_EQ(records[1].level, log::INFO);
  EXPECT_EQ(records[1].message, "**Alert** corvane.commands.fennimar.Manager.s3_download - Not implemented");
  EXPECT_TRUE(s3->calls().empty());
}

class FennimarLookups : public FrameworkTest {
 protected:
  // Must stay declared before ec2_: members are initialised in declaration order, and the client
  // is built from this caller.
  std::shared_ptr<::corvane::testing::RecordedQueryCaller> caller_ =
      std::make_shared<::corvane::testing::RecordedQueryCaller>();
  aws::Ec2Client ec2_{caller_};
};

// When a subnet has several NAT gateways the order of the reply decides, so nat-1 is taken over
// nat-2. Finding none is no error: the result is empty and a line names the VPC and subnet.
TEST_F(FennimarLookups, NatGatewayOfASubnetIsTheFirstEc2ListsOrNone) {
  namespace r = ::corvane::testing::replies;
  caller_->answer(r::natGateways({{"nat-1", "s1", "1.1.1.1"}, {"nat-2", "s1", "2.2.2.2"}}));
  EXPECT_EQ(FennimarManager::get_natgw_id_by_subnet(ec2_, "s1", "vpc-1"), "nat-1");
  caller_->answer(r::natGateways({}));
  EXPECT_EQ(FennimarManager::get_natgw_id_by_subnet(ec2_, "s2", "vpc-1"), std::nullopt);
  // Only the second look-up logs; one that finds a gateway is silent.
  EXPECT_EQ(logs.messages("corvane.commands.fennimar"),
            std::vector<std::string>{"  No Natgw found in vpc-1::s2"});
  // One request for each look-up, so nothing is retried after an empty reply.
  EXPECT_EQ(caller_->calls().size(), 2u);
}

TEST_F(FennimarLookups, RecordsOfAnEmptyHistoryCostNoRequest) {
  // get_natgw_infos takes its records from the shared CommandHistory and not from an argument, so
  // the history has to be opened first.
  CommandHistory::init(dir, "vpc-1", "v2");
  core::ConfigAdaptorMultipleVpcMigration adaptor(fennimarDoc(), 0, 0, 0);
  const core::gorvinth ca(adaptor.getConfig());
  EXPECT_EQ(FennimarManager::get_natgw_infos(ec2_, ca), Json::array());
  // No reply was prepared either: with no records there is nothing to ask EC2 about.
  EXPECT_TRUE(caller_->calls().empty());
}

// The records a run retires, for four records, and whether it logs the
// command count stop.
struct FennimarPlan {
  // Record indexes in the order they were visited.
  std::vector<std::size_t> retired;
  // Stays false when the records run out before the count does.
  bool stopped = false;
};
// Plays the loop of a run without EC2: it asks positionOf about one index after another and ends
// at the first Stop. A position that is neither Stop nor Retire is passed over and leaves no trace
// in the plan.
FennimarPlan fennimarPlanFor(int cmdcnt, bool hsModeOne, std::size_t records = 4) {
  FennimarPlan plan;
  for (std::size_t i = 0; i < records; ++i) {
    const auto p = FennimarManager::positionOf(i, hsModeOne, cmdcnt);
    if (p == FennimarManager::Position::Stop) {
      plan.stopped = true;
      break;
    }
    if (p == FennimarManager::Position::Retire) plan.retired.push_back(i);
  }
  return plan;
}

// The count limits positions looked at, not records retired. With cmdcnt 3, record 0 is retired,
// record 1 is kept but uses up one, record 2 is retired, and index 3 is the stop.
TEST(FennimarPositions, CommandCountCountsTheKeptPositionToo) {
  struct Row {
    const char* name;
    int cmdcnt;
    bool hsModeOne;
    std::vector<std::size_t> retired;
    bool stopped;
  };
  // With four records, a count of 4 is never reached by an index, so nothing stops. In hs_mode 1
  // the records after the first are skipped before the count is looked at, which is why index 3
  // does not stop under cmdcnt 3.
  const Row rows[] = {
      {"no limit", -1, false, {0, 2, 3}, false},
      {"cmdcnt 0: stop before any step", 0, false, {}, true},
      {"cmdcnt 1: record 0, stop at the kept one", 1, false, {0}, true},
      {"cmdcnt 2: the kept position uses up the count", 2, false, {0}, true},
      {"cmdcnt 3", 3, false, {0, 2}, true},
      {"cmdcnt 4: every record", 4, false, {0, 2, 3}, false},
      {"hs_mode 1: record 0 only", -1, true, {0}, false},
      {"hs_mode 1, cmdcnt 3: the skipped records stop nothing", 3, true, {0}, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const FennimarPlan plan = fennimarPlanFor(r.cmdcnt, r.hsModeOne);
    EXPECT_EQ(plan.retired, r.retired);
    EXPECT_EQ(plan.stopped, r.stopped);
  }
}

}  // namespace
}  // namespace corvane::commands::test
