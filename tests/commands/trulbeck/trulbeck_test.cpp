// Mode trulbeck on a hand-written NAT gateway list (and on its own discovery):
// the steps and their records, resume, the failure path and revert.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>

#include "commands/trulbeck/trulbeck_fixture.hpp"
#include "core/Globals.hpp"

namespace corvane::commands::trulbeck::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

// Entries 0 to 5 are the group of record 0, 6 and 7 that of record 1, 8 and 9 that of record 2,
// and 10 is the resize. The tests below cut this list at 6, 8 or 10 to say how many groups are
// complete, so a new step in a group shifts those numbers too.
const Names kThreeRecordRun = {
    "SnapshotRTOnlyMemento", "NatGwTrafficMemento",  "NatGwDeleteV2Memento",     "HsSpokeCreateMemento",
    "SnapshotRTMemento",     "SnatEnableMemento",    "NatGwDeleteV2Memento",     "HsSpokeCreateMemento",
    "NatGwDeleteV2Memento",  "HsSpokeCreateMemento", "ResizeSpokeGatewayMemento"};

// n must not exceed the length of names, since the end iterator is not checked.
Names firstOf(const Names& names, std::size_t n) { return Names(names.begin(), names.begin() + n); }

std::size_t countOf(const Names& names, const std::string& name) {
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
}

// The search moves on by one character after a hit, so overlapping matches count as well: "aa"
// occurs twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(TrulbeckTest, ThreeRecordsAreReplacedInOrderEachSpokeOnItsRecordsEip) {
  writeList(threeRecords());
  ASSERT_EQ(execute(config()), 0) << stdoutText();

  EXPECT_EQ(classnames(), kThreeRecordRun);
  // Each mark is the index at which a record's group starts: 0, then 6 after the six steps of
  // record 0, then 8 after the two steps of record 1.
  EXPECT_EQ(beginMarks(), (std::vector<std::size_t>{0, 6, 8}));
  // Each creation is preceded by the look-up of a gateway an interrupted
  // run may have made; the resize comes last.
  EXPECT_EQ(spokeActions(), (Names{"list_vpcs_summary", "create_multicloud_primary_gateway", "list_vpcs_summary",
                                   "enable_snat", "list_vpcs_summary", "create_multicloud_ha_gateway",
                                   "list_vpcs_summary", "list_vpcs_summary", "create_multicloud_ha_gateway",
                                   "list_vpcs_summary", "get_gateway_info", "change_gateway_size"}));
  const struct {
    const char* gw;
    const NatSeed& nat;
  } placed[] = {{"spoke", X}, {"spoke-hagw", Y}, {"spoke-hagw-2", Z}};
  for (const auto& p : placed) {
    const auto gw = controller_->gateway(p.gw);
    ASSERT_TRUE(gw.has_value()) << p.gw;
    EXPECT_EQ((*gw)["gw_subnet_id"], p.nat.subnet) << p.gw;
    EXPECT_EQ((*gw)["public_ip"], p.nat.eip) << p.gw;
    // The EIP must have moved from the NAT gateway to the spoke's own network interface, so the
    // address is checked from the AWS side as well as from the controller's answer.
    EXPECT_EQ(holderOf(p.nat.alloc), (*gw)["aws_interface_id"]) << p.gw;
    EXPECT_TRUE(availableIn(p.nat.subnet).empty()) << p.gw;
  }
  // Record 0 has the initial size t3.large and the size t3.medium. The spoke is created with the
  // first and brought to the second by the final resize. For the other two records both sizes are
  // equal, and the action list above holds a single resize.
  EXPECT_EQ((*controller_->gateway("spoke"))["vpc_size"], "t3.medium") << "resized from t3.large";
  const std::string primaryEni = (*controller_->gateway("spoke"))["aws_interface_id"];
  // The private tables of Y and Z also end on the primary spoke's interface, although their own
  // NAT gateways were replaced by HA gateways.
  for (const NatSeed* n : {&X, &Y, &Z}) EXPECT_EQ(routesOf(n->rtb)["0.0.0.0/0"], primaryEni) << n->rtb;
  EXPECT_EQ(mirroredMementos(), mementos());
}

TEST_F(TrulbeckTest, PairedAndVirtualRecordsPlaceTheirSpokesAsTheListSays) {
  // Z is paired with a virtual NAT gateway of subnet A2; the last record is a
  // virtual NAT gateway of subnet D on a free EIP.
  Json records = threeRecords();
  // The target names the subnet of A2 but the EIP of Z, so the spoke has to appear in A2 while
  // carrying the address that Z's NAT gateway gives up.
  Json target = {{"nat_gw_id", "nat-virtual-1"}, {"subnet_id", A2.subnet}, {"subnet_cidr", A2.cidr},
                 {"bps", "0.0"},                 {"size", "t3.small"},     {"eip", Z.eip},
                 {"initial_size", "t3.small"},   {"az", A2.az}};
  records[2]["target_spoke"] = target;
  records.push_back({{"nat_gw_id", "nat-virtual-2"}, {"subnet_id", D.subnet}, {"subnet_cidr", D.cidr},
                     {"bps", "0.0"}, {"size", "t3.small"}, {"eip", D.eip}, {"initial_size", "t3.small"},
                     {"az", D.az}, {"target_spoke", nullptr}});
  writeList(records);
  ASSERT_EQ(execute(config()), 0) << stdoutText();

  // The fourth record adds a group of two steps at index 10, which moves the resize to index 12
  // and makes 13 records in all.
  EXPECT_EQ(beginMarks(), (std::vector<std::size_t>{0, 6, 8, 10}));
  EXPECT_EQ(classnames().size(), 13u);
  // Subnet D has no NAT gateway to delete, and the step still takes its place in the history, with
  // this message in the log.
  EXPECT_TRUE(logged("- no NATgw in " + D.subnet + " " + D.az));
  EXPECT_TRUE(availableIn(Z.subnet).empty()) << "the paired record's own NAT gateway goes";
  const auto paired = controller_->gateway("spoke-hagw-2");
  ASSERT_TRUE(paired.has_value());
  EXPECT_EQ((*paired)["gw_subnet_id"], A2.subnet);
  EXPECT_EQ((*paired)["public_ip"], Z.eip);
  EXPECT_EQ((*paired)["vpc_size"], "t3.small") << "the target's size";
  const auto virtualHa = controller_->gateway("spoke-hagw-3");
  ASSERT_TRUE(virtualHa.has_value());
  EXPECT_EQ((*virtualHa)["gw_subnet_id"], D.subnet);
  EXPECT_EQ((*virtualHa)["public_ip"], D.eip);
}

// --cmdcnt 0 and 1 stop the loop and leave out the resize, whose record
// would sit where the next record's first step belongs; a run whose tests
// setting changed is refused before it changes anything; a full run then
// ends as an uninterrupted one, with one resize.
TEST_F(TrulbeckTest, CommandCountStopsWithoutResizeAndAFullRunFinishes) {
  writeList(threeRecords());
  // The count is set after newProcess each time. The last run below sets none and is expected to
  // go to the end, so newProcess has to bring the count back to its default.
  core::Globals::cmdcnt = 0;
  ASSERT_EQ(execute(config()), 0);
  EXPECT_TRUE(logged("- Terminate with command count 0"));
  EXPECT_EQ(classnames(), Names{});

  newProcess();
  core::Globals::cmdcnt = 1;
  ASSERT_EQ(execute(config()), 0);
  EXPECT_TRUE(logged("- Terminate with command count 1"));
  // Six entries are exactly the group of record 0, so a count of 1 stops at a group boundary and Y
  // keeps its NAT gateway.
  EXPECT_EQ(classnames(), firstOf(kThreeRecordRun, 6));
  EXPECT_EQ((*controller_->gateway("spoke"))["vpc_size"], "t3.large") << "no resize after a count stop";
  EXPECT_EQ(availableIn(Y.subnet).size(), 1u);

  newProcess();
  Json withTests = config();
  // With tests enabled a run expects a TestMemento at position 0, but the stored history starts
  // with the route snapshot, so the two cannot be matched.
  withTests["test"]["enable_test"] = true;
  EXPECT_EQ(execute(withTests), 1);
  EXPECT_TRUE(logged("  **Error** memento history does not match this run (position 0: expected TestMemento, "
                     "found SnapshotRTOnlyMemento)"));
  EXPECT_EQ(classnames(), firstOf(kThreeRecordRun, 6));
  EXPECT_EQ(availableIn(Y.subnet).size(), 1u);

  newProcess();
  ASSERT_EQ(execute(config()), 0);
  EXPECT_EQ(classnames(), kThreeRecordRun);
  // controller_ has lived through all four runs, so one creation and one resize here mean that the
  // resumed run repeated neither.
  Names all;
  for (const auto& r : controller_->requests()) all.push_back(r.action());
  EXPECT_EQ(countOf(all, "change_gateway_size"), 1u);
  EXPECT_EQ(countOf(all, "create_multicloud_primary_gateway"), 1u);
  EXPECT_EQ((*controller_->gateway("spoke"))["vpc_size"], "t3.medium");
}

// A failure undoes the current record's group only once that group's first
// record exists; a failing first step (the route check) or resize undoes
// nothing, so a completed group is never taken back.
TEST_F(TrulbeckTest, FailuresUndoOnlyTheCurrentGroup) {
  // before and check run inside the loop, after SetUp has filled the members again. Text built
  // from Z.nat, Y.nat or folder() must stay inside these functions, or it would hold the ids of an
  // earlier setup. recordsLeft is the length of the kThreeRecordRun prefix that has to survive.
  struct Case {
    const char* name;
    std::function<void()> before;  // after the list is written
    std::size_t recordsLeft;
    std::function<void()> check;
  };
  const Case cases[] = {
      {"refused HA gateway of record 2",
       [&] {
         // The first run finishes records 0 and 1, which leaves 8 entries. Only then is the
         // refusal queued, so it meets record 2's creation. Queued before a full run, it would hit
         // record 1's, which uses the same action.
         core::Globals::cmdcnt = 2;
         ASSERT_EQ(execute(config()), 0);
         newProcess();
         // A refusal as the controller words one of a creation.
         controller_->answerNext(200, "application/json",
                                 R"({"return": false, "reason": "no capacity", "results": "no capacity"})", 1,
                                 "create_multicloud_ha_gateway");
       },
       8,
       [&] {
         EXPECT_TRUE(logged("  **Error** Spoke gateway spoke creation failure"));
         const Json z = availableIn(Z.subnet);
         ASSERT_EQ(z.size(), 1u) << "record 2's NAT gateway is back";
         // The rollback creates a new NAT gateway, whose id may differ from Z.nat, so the address
         // is compared instead.
         EXPECT_EQ(z[0]["NatGatewayAddresses"][0]["PublicIp"], Z.eip);
         EXPECT_TRUE(controller_->gateway("spoke-hagw").has_value()) << "record 1's group stays";
       }},
      {"route added during the run to record 2's NAT gateway",
       [&] {
         // Added while record 1's HA gateway is made: after the check before
         // the first step, before record 2's deletion.
         const auto create = controller_->action("v2", "create_multicloud_ha_gateway");
         // The flag is shared because the replaced action outlives this function. It limits the
         // extra route to the first creation call, the one for record 1.
         auto added = std::make_shared<bool>(false);
         controller_->setAction("v2", "create_multicloud_ha_gateway",
                                [this, create, added](Json& state, const fakes::RecordedRequest& r) {
                                  if (!*added)
                                    ec2_->createRoute({{"RouteTableId", Z.rtb},
                                                       {"DestinationCidrBlock", "10.60.0.0/16"},
                                                       {"NatGatewayId", Z.nat}});
                                  *added = true;
                                  // The original action still does the work, so the creation
                                  // succeeds and the run goes on to record 2, where the new route
                                  // is found.
                                  return create(state, r);
                                });
       },
       8,
       [&] {
         EXPECT_TRUE(logged("  **Error** NAT gateway " + Z.nat + " still carries routes in " + Z.rtb));
         const Json z = availableIn(Z.subnet);
         ASSERT_EQ(z.size(), 1u);
         // Here the id itself is compared: an unchanged id shows that the gateway was not deleted
         // and made again.
         EXPECT_EQ(z[0]["NatGatewayId"], Z.nat) << "never deleted";
         EXPECT_TRUE(controller_->gateway("spoke-hagw").has_value());
       }},
      {"stored list of one record",
       [&] { writeList(Json::array({threeRecords()[0]})); },
       0,
       [&] {
         EXPECT_TRUE(logged("  **Error** NAT gateway record 1 is missing: the command history holds 1 record"));
         // The traffic move of record 0 needs record 1 as well, so the run fails before the first
         // deletion and X keeps its NAT gateway.
         EXPECT_EQ(availableIn(X.subnet).size(), 1u);
         EXPECT_FALSE(fs::exists(folder() + "/rt/s1")) << "the s1 snapshot is undone";
       }},
      {"record 1's size stored as a number: refused before any change",
       [&] {
         Json records = threeRecords();
         // The type is wrong in record 1 only, yet the whole list is refused before record 0 is
         // touched, so no entry is left and no spoke action is sent.
         records[1]["size"] = 5;
         writeList(records);
       },
       0,
       [&] {
         // This failure leaves the operation as an exception instead of a stop, so its text is in
         // uncaught_ and not looked up in the log.
         EXPECT_EQ(uncaught_, "command 0 of " + folder() +
                                  "/history.json: record 1 holds a number under 'size' where text or no value "
                                  "belongs");
         const Json y = availableIn(Y.subnet);
         ASSERT_EQ(y.size(), 1u) << "record 1's NAT gateway never deleted";
         EXPECT_EQ(y[0]["NatGatewayId"], Y.nat);
         EXPECT_EQ(spokeActions(), Names{});
       }},
      {"failed resize",
       [&] { controller_->answerNextWithHtml(1, "change_gateway_size"); },
       10,
       [&] {
         // All three groups were complete when the resize failed, so 10 entries remain and the
         // last HA gateway stays in place.
         EXPECT_TRUE(controller_->gateway("spoke-hagw-2").has_value());
         EXPECT_TRUE(availableIn(Z.subnet).empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The framework has already called SetUp once, so each case first takes down what is there.
    // The framework's own TearDown then cleans up after the last case.
    TearDown();
    SetUp();
    writeList(threeRecords());
    // A failed ASSERT inside before or check returns from that function only. The loop carries on,
    // so later failures of the same case can be a consequence of the first.
    c.before();
    EXPECT_EQ(execute(config()), 1);
    EXPECT_EQ(classnames(), firstOf(kThreeRecordRun, c.recordsLeft));
    // An empty uncaught_ means the operation ended with a stop, after its rollback and upload.
    // With text in it, no object was ever uploaded, and mirroredMementos gives null, which differs
    // from an empty list.
    if (uncaught_.empty()) {
      EXPECT_EQ(mirroredMementos(), mementos()) << "uploaded after the rollback";
    } else {
      EXPECT_EQ(mirroredMementos(), nullptr) << "a refusal before any change uploads nothing";
    }
    c.check();
  }
}

TEST_F(TrulbeckTest, FailedSpokeTestUndoesRecordZerosGroupAndKeepsTheBaseline) {
  writeList(threeRecords());
  // This is the file that input_test_config names. Its false result makes the test after the first
  // replacement fail.
  std::ofstream(dir_ + "/test-in.json") << R"({"result": false})";
  Json cfg = config();
  cfg["test"]["enable_test"] = true;
  EXPECT_EQ(execute(cfg), 1);

  EXPECT_TRUE(logged("  **Error** EC2 test failure"));
  // The baseline was recorded before the group of record 0 began, so undoing that group leaves it
  // as the single entry.
  EXPECT_EQ(classnames(), Names{"TestMemento"});
  const Json baseline = mementos()[0]["attributes"]["gateways"];
  ASSERT_EQ(baseline.size(), 3u);
  EXPECT_EQ(baseline[0]["gw_public_ip"], X.eip);
  EXPECT_FALSE(controller_->gateway("spoke").has_value());
  const Json x = availableIn(X.subnet);
  ASSERT_EQ(x.size(), 1u);
  EXPECT_EQ(x[0]["NatGatewayAddresses"][0]["PublicIp"], X.eip);
  // The gateway was created again, so the route is compared with the id that is live now and not
  // with X.nat.
  EXPECT_EQ(routesOf(X.rtb)["0.0.0.0/0"], x[0]["NatGatewayId"]) << "routes back on the re-created NAT gateway";
  EXPECT_FALSE(fs::exists(folder() + "/rt/s1"));
}

TEST_F(TrulbeckTest, HsMode1ReplacesRecordsZeroAndOneOnly) {
  writeList(threeRecords());
  Json cfg = config();
  cfg["hs_mode"] = 1;
  ASSERT_EQ(execute(cfg), 0);
  // The first 8 entries are the groups of records 0 and 1. The resize follows directly, giving 9
  // in all, and record 2 is left out.
  Names expected = firstOf(kThreeRecordRun, 8);
  expected.push_back("ResizeSpokeGatewayMemento");
  EXPECT_EQ(classnames(), expected);
  ASSERT_EQ(availableIn(Z.subnet).size(), 1u);
  EXPECT_EQ(availableIn(Z.subnet)[0]["NatGatewayId"], Z.nat);
}

// Without command 0 the handler discovers for itself and refuses with fewer
// than two public NAT gateways, after the snapshot and the record of
// command 0. The next run prints no refusal and takes that list: with none
// the loop has nothing to replace and the resize check fails on the
// missing record 0; with one the loop fails at the traffic move (there is
// no record 1) and undoes its s1 snapshot.
TEST_F(TrulbeckTest, DiscoveryRefusalsOnStdout) {
  // line is what the first run prints on stdout, and laterError is what the second run writes to
  // the log instead. The fields hold no ids, so they can be built before the loop sets up each
  // case.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string line;
    std::size_t records;  // in command 0, which stays for the next run
    std::string laterError;
  };
  const Case cases[] = {
      {"no NAT gateway",
       [&] {
         for (const NatSeed* n : {&X, &Y, &Z}) ec2_->deleteNatGateway({{"NatGatewayId", n->nat}});
       },
       "**Error** cleanup has been done, rollback is not allowed!", 0,
       "  **Error** NAT gateway record 0 is missing: the command history holds 0 records"},
      {"one public NAT gateway and a private one",
       [&] {
         // X is the one public gateway left. The private one in Y's subnet is not counted, hence
         // "only 1 is found".
         for (const NatSeed* n : {&Y, &Z}) ec2_->deleteNatGateway({{"NatGatewayId", n->nat}});
         ec2_->createNatGateway({{"SubnetId", Y.subnet}, {"ConnectivityType", "private"}});
       },
       "**Error** trulbeck requires two Natgw, only 1 is found", 1,
       "  **Error** NAT gateway record 1 is missing: the command history holds 1 record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    c.prepare();
    newProcess();
    EXPECT_EQ(execute(config()), 1);
    // The newline in the search text makes sure that the message ends its line, and the count of 1
    // that it is not printed twice.
    EXPECT_EQ(occurrences(stdoutText(), c.line + "\n"), 1u) << stdoutText();
    EXPECT_FALSE(fs::exists(folder() + "/memento.json"));
    {
      std::ifstream in(folder() + "/history.json");
      const Json history = Json::parse(in);
      ASSERT_EQ(history.size(), 1u);
      ASSERT_EQ(history[0]["natgws"].size(), c.records);
      if (c.records == 1) {
        EXPECT_EQ(history[0]["natgws"][0]["nat_gw_id"], X.nat);
        EXPECT_TRUE(fs::exists(folder() + "/rt/" + X.rtb + ".txt"));
      }
    }

    // The second run works on the cloud and the history.json of the first, so it finds command 0
    // and has no need to discover.
    newProcess();
    EXPECT_EQ(execute(config()), 1);
    EXPECT_EQ(stdoutText(), "");
    EXPECT_TRUE(logged(c.laterError));
    // mementos gives an empty list both for a missing file and for one that holds no records, so
    // this covers the case without any step and the one that was undone.
    EXPECT_EQ(mementos(), Json::array()) << "nothing stays recorded (one: the s1 snapshot is undone)";
    if (c.records == 1) {
      EXPECT_FALSE(availableIn(X.subnet).empty()) << "the NAT gateway stays";
      EXPECT_EQ(routesOf(X.rtb)["0.0.0.0/0"], X.nat);
    }
    EXPECT_EQ(spokeActions(), Names{});
  }
  // SetUp made a new directory for each case, so this log covers just the two runs of the last
  // case. A second discovery would have made the count 2.
  const auto lines = logLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.rfind("  **Alert** private NAT gateway nat-", 0) == 0; }),
            1)
      << "only the run that discovers looks at the NAT gateways";
}

TEST_F(TrulbeckTest, DiscoveryRecordsTheSizedListAsCommandZero) {
  // A count of 0 ends the run before the first replacement, so what remains to look at is the
  // discovery alone.
  core::Globals::cmdcnt = 0;
  ASSERT_EQ(execute(config()), 0);
  std::ifstream in(folder() + "/history.json");
  const Json history = Json::parse(in);
  ASSERT_EQ(history.size(), 1u);
  EXPECT_EQ(history[0]["cmd"], "discover_natgw");
  // A set is used because the order in which the gateways are discovered is not part of what is
  // checked.
  std::set<std::string> ids;
  for (const Json& r : history[0]["natgws"]) ids.insert(r["nat_gw_id"]);
  EXPECT_EQ(ids, (std::set<std::string>{X.nat, Y.nat, Z.nat}));
  EXPECT_FALSE(history[0]["natgws"][0]["initial_size"].is_null()) << "record 0 carries the initial size";
  for (const NatSeed* n : {&X, &Y, &Z}) {
    EXPECT_TRUE(fs::exists(folder() + "/rt/" + n->rtb + ".txt")) << n->rtb;
    const Json tags = ec2_->describeRouteTables({{"RouteTableIds", Json::array({n->rtb})}})["RouteTables"][0]["Tags"];
    // The comparison takes the whole tag list, so the tag from tag_route_table must be there and
    // must be the only one.
    EXPECT_EQ(tags, Json::array({Json{{"Key", "corvane"}, {"Value", "trulbeck"}}}));
  }
  EXPECT_EQ(classnames(), Names{});
}

// Revert restores every record newest first, whatever the marks; a failing
// restore keeps its record (and the older ones), the folder is uploaded and
// the status is 1; the next revert finishes; one more changes nothing.
TEST_F(TrulbeckTest, RevertUndoesEveryGroupAndAFailingRestoreKeepsItsRecord) {
  writeList(threeRecords());
  ASSERT_EQ(execute(config()), 0);

  newProcess();
  // The broken answer is queued for one request. The resize, being the newest of 11 records, is
  // undone first; deleting spoke-hagw-2 then fails, and 10 records stay. The next revert gets a
  // normal answer and can finish.
  controller_->answerNextWithHtml(1, "delete_multicloud_gateway");
  EXPECT_EQ(run("revert", config()), 1);
  EXPECT_EQ(classnames(), firstOf(kThreeRecordRun, 10)) << "the resize was undone, record 2's HA was not";
  EXPECT_EQ(mirroredMementos(), mementos());
  const auto lines = logLines();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("  **Error** ", 0) == 0; }),
            lines.end());

  // The first pass completes the revert, and the second starts from an empty history and must give
  // the same result.
  for (int again = 0; again < 2; ++again) {
    newProcess();
    EXPECT_EQ(run("revert", config()), 0);
    EXPECT_EQ(mementos(), Json::array());
    EXPECT_EQ(mirroredMementos(), Json::array());
  }
  EXPECT_TRUE(controller_->gatewayNames().empty());
  for (const NatSeed* n : {&X, &Y, &Z}) {
    const Json back = availableIn(n->subnet);
    ASSERT_EQ(back.size(), 1u) << n->subnet;
    // The NAT gateways are new ones, so they are recognised by the EIP allocation they took back,
    // and the routes are compared with their new ids.
    EXPECT_EQ(back[0]["NatGatewayAddresses"][0]["AllocationId"], n->alloc);
    EXPECT_EQ(routesOf(n->rtb)["0.0.0.0/0"], back[0]["NatGatewayId"]) << n->rtb;
  }
}

TEST_F(TrulbeckTest, CleanupIsNotImplemented) {
  EXPECT_EQ(run("cleanup", config()), 0);
  EXPECT_TRUE(controller_->requests().empty());
  // The message goes to the general log under dir_, as no VPC folder is created. logged reads the
  // per-VPC log, so it cannot be used here.
  std::ifstream in(dir_ + "/log/corvane.log");
  std::stringstream s;
  s << in.rdbuf();
  EXPECT_NE(s.str().find(" Not implemented\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(TrulbeckTest, UnsetPasswordStopsBeforeAnyControllerRequest) {
  writeList(threeRecords());
  ::unsetenv("TRULBECK_TEST_CONTROLLER_PASSWORD");
  EXPECT_EQ(execute(config()), 1);
  EXPECT_TRUE(controller_->requests().empty());
  // This message has no leading spaces, unlike the step errors above, and logged compares whole
  // lines.
  EXPECT_TRUE(logged("**Error** environment variable TRULBECK_TEST_CONTROLLER_PASSWORD is not set"));
}

}  // namespace
}  // namespace corvane::commands::trulbeck::testing
