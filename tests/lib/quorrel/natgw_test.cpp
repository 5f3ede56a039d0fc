// Creating, deleting, backing up and re-creating NAT gateways, the clean-up
// and the delete commands, with recorded EC2 replies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/Globals.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "fakes/dry_run.hpp"
#include "lib/quorrel.hpp"
#include "lib/quorrel/test_replies.hpp"
#include "lib/quorrel_cmd.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/query_client.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib::quorrel {
namespace {

namespace fs = std::filesystem;
namespace r = testing::replies;
using Lines = std::vector<std::string>;

// Captured lines read "LEVEL:message", so this is a warning with an empty message.
const std::string kBanner = "WARNING:";
const std::string kRule = "WARNING:---------------------------------------------";

// The seven lines a command logs as its heading: empty, rule, empty, name, empty, rule, empty.
Lines banner(const std::string& name) { return {kBanner, kRule, kBanner, "WARNING:" + name, kBanner, kRule, kBanner}; }

// Joins two lists of expected lines. The standard library has no + for vectors, and the tests find
// this one because they sit in the same namespace. The left side is taken by value, so the
// caller's list stays unchanged.
Lines operator+(Lines a, const Lines& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each test queues EC2 replies on caller_ in the order in which the code under test will ask for
// them, runs that code, and then compares the requests sent and the lines logged. The replies are
// matched by position, so a request added or moved in the library shifts all the answers after it.
class QuorrelNatGw : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    // A fixed token makes the ClientToken parameter predictable; otherwise the CreateNatGateway
    // requests could not be compared as whole lines.
    aws::setIdempotencyTokenSource([] { return std::string("token-1"); });
    // The old capture is destroyed before the new one is built. A plain assignment would construct
    // the new one while the old one still existed.
    logs_.reset();
    logs_ = std::make_unique<fakes::LogCapture>();
    // The process id and the test name together give each test its own folder, also when several
    // test processes run side by side.
    dir_ = fs::temp_directory_path() /
           ("corvane-quorrel-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    logs_.reset();
    fs::remove_all(dir_);
    resetProcessState();
  }
  // Reads whichever caller is current, so after a test replaces caller_ the earlier requests no
  // longer show.
  Lines requests() const { return r::requests(*caller_); }
  std::string dir() const { return dir_.string(); }
  // A table row starts as a test does: a fresh folder, log and caller.
  void startRow() {
    // TearDown and SetUp leave caller_ alone, so it is replaced separately below. ec2_ still has
    // the first caller, which is why a row builds its own client after this call.
    TearDown();
    SetUp();
    caller_ = std::make_shared<testing::RecordedQueryCaller>();
  }

  // Members are initialised in the order they are declared, so caller_ has to stand above ec2_,
  // which is built from it.
  std::shared_ptr<testing::RecordedQueryCaller> caller_ = std::make_shared<testing::RecordedQueryCaller>();
  aws::Ec2Client ec2_{caller_};
  std::unique_ptr<fakes::LogCapture> logs_;
  fs::path dir_;
};

// With an empty tag list the TagSpecification parameters must be missing altogether, not sent
// empty. The extra text of a case is what its tags add between AllocationId and ClientToken.
TEST_F(QuorrelNatGw, CreateSendsTagSpecificationsOnlyForTags) {
  struct Case {
    const char* name;
    Json tags;
    std::string extra;
  };
  const Case cases[] = {
      {"NoTags", Json::array(), ""},
      {"OneTag", Json::array({Json{{"Key", "Name"}, {"Value", "a"}}}),
       " TagSpecification.1.ResourceType=natgateway TagSpecification.1.Tag.1.Key=Name"
       " TagSpecification.1.Tag.1.Value=a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller_ = std::make_shared<testing::RecordedQueryCaller>();
    aws::Ec2Client ec2(caller_);
    logs_.reset();
    logs_ = std::make_unique<fakes::LogCapture>();
    caller_->answer(r::addresses({{"1.1.1.1"}}));
    caller_->answer(r::createNatGateway({"nat-new", "s1", "1.1.1.1", "10.0.0.5", "eipalloc-1", "pending"}));
    // The wait's answer. The state defaults to "available", so a single poll ends the wait.
    caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1"}}));
    auto natgw = create_nat_gateway(ec2, "s1", "eipalloc-1", c.tags);
    ASSERT_TRUE(natgw);
    // Still "pending" after a successful wait: the function returns the description from the
    // CreateNatGateway reply, not the one the wait saw last.
    EXPECT_EQ((*natgw)["State"], "pending");
    EXPECT_EQ(requests(), (Lines{"DescribeAddresses AllocationId.1=eipalloc-1",
                                 "CreateNatGateway SubnetId=s1 AllocationId=eipalloc-1" + c.extra +
                                     " ClientToken=token-1",
                                 "DescribeNatGateways NatGatewayId.1=nat-new"}));
    EXPECT_EQ(logs_->lines(), (Lines{"INFO:- Create NAT gateway",
                                     "INFO:  Create NAT gateway nat-new using eipalloc-1 with IP 1.1.1.1"}));
  }
}

// A failed wait does not throw here, unlike the wait after a deletion. The NAT gateway has been
// created by then, so the caller still gets its id.
TEST_F(QuorrelNatGw, FailedWaitIsLoggedAndTheDescriptionReturned) {
  caller_->answer(r::addresses({{"1.1.1.1"}}));
  caller_->answer(r::createNatGateway({"nat-new", "s1", "1.1.1.1", "10.0.0.5", "eipalloc-1", "pending"}));
  caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1", "10.0.0.5", "eipalloc-1", "failed"}}));
  auto natgw = create_nat_gateway(ec2_, "s1", "eipalloc-1", Json::array());
  ASSERT_TRUE(natgw);
  EXPECT_EQ((*natgw)["NatGatewayId"], "nat-new");
  const Lines lines = logs_->lines();
  ASSERT_EQ(lines.size(), 3u);
  // Only the start of the line is compared, as the rest is the waiter's own text. rfind with
  // position 0 matches at the beginning or not at all.
  EXPECT_EQ(lines[2].rfind("ERROR:  Waiter NatGatewayAvailable failed: ", 0), 0u) << lines[2];
}

// The address look-up is a read and is still sent in a dry run. The creation then returns an empty
// optional, and the deletion sends neither the delete request nor the polls of its wait.
TEST_F(QuorrelNatGw, DryRunCreatesAndDeletesNothing) {
  fakes::setDryRun(ec2_);
  caller_->answer(r::addresses({{"1.1.1.1"}}));
  EXPECT_FALSE(create_nat_gateway(ec2_, "s1", "eipalloc-1", Json::array({Json{{"Key", "k"}}})));
  delete_nat_gateway(ec2_, "nat-a", "1.1.1.1");
  EXPECT_EQ(requests(), (Lines{"DescribeAddresses AllocationId.1=eipalloc-1"}));
  EXPECT_EQ(logs_->lines(), (Lines{"INFO:- Create NAT gateway", "INFO:- Delete NAT gateway nat-a with 1.1.1.1"}));
}

TEST_F(QuorrelNatGw, DeletionWaiterThatGivesUpRaises) {
  caller_->answer(r::ok("DeleteNatGateway"));
  // An error reply to the poll must not pass for "deleted". The wait ends on this first 403, so
  // exactly two requests are sent.
  caller_->answerError(403, r::error("UnauthorizedOperation", "no"));
  EXPECT_THROW(delete_nat_gateway(ec2_, "nat-a", "1.1.1.1"), aws::WaiterError);
  EXPECT_EQ(requests(), (Lines{"DeleteNatGateway NatGatewayId=nat-a", "DescribeNatGateways NatGatewayId.1=nat-a"}));
}

std::string readAll(const fs::path& p) { return readFile(p.string()); }

TEST_F(QuorrelNatGw, BackupFileIsWrittenOnceAsOneAsciiLine) {
  r::Nat nat{"nat-a", "s1", "1.1.1.1"};
  // One tag value holds two non-ASCII letters as UTF-8 bytes and one key starts with "aws:", so
  // the comparison with the golden file covers how both are written.
  nat.tags = {{"Name", "nat-a-\xc3\xa9\xc3\xbc"}, {"aws:cloudformation:stack", "x"}};
  caller_->answer(r::natGateways({nat}));
  caller_->answer(r::natGateways({nat}));
  const std::string folder = dir() + "/x/nat";
  backup_natgw("nat-a", folder, ec2_);
  // The path starts from the source folder given at build time, so the test does not depend on the
  // directory it is run from.
  const std::string golden = readFile(std::string(CORVANE_SOURCE_DIR) + "/tests/lib/quorrel/golden/nat-a.txt");
  EXPECT_EQ(readAll(folder + "/nat-a.txt"), golden);
  // The same folder with a trailing slash must lead to the same file. The expected log line below
  // has a single slash before nat-a.txt, and the file keeps its first contents.
  backup_natgw("nat-a", folder + "/", ec2_);
  EXPECT_EQ(readAll(folder + "/nat-a.txt"), golden);
  EXPECT_EQ(logs_->lines(), (Lines{"INFO:- Backup NAT gateway information for nat-a",
                                   "INFO:  Backup directory " + folder + " doesn't exist, creating.",
                                   "INFO:  save NAT gateway backup to " + folder + "/nat-a.txt",
                                   "INFO:- Backup NAT gateway information for nat-a",
                                   "INFO:  File " + folder + "/nat-a.txt already exists. Skipping backup."}));
}

// Three cases run on one backup folder: no backup for the id, the EIP already in use, and a real
// creation. The result has two shapes: the id as a plain string when a NAT gateway already holds
// the EIP, and the full description when one was created.
TEST_F(QuorrelNatGw, RestoreFromBackup) {
  const std::string folder = dir() + "/nat";
  fs::create_directories(folder);
  // The three tags probe the filter for reserved keys: "aws:x" has the reserved prefix, "AWS:y"
  // differs from it in case, and "Name" is an ordinary tag.
  std::ofstream(folder + "/nat-a.txt")
      << R"({"NatGatewayAddresses": [{"AllocationId": "eipalloc-7", "PublicIp": "1.1.1.1"}], "SubnetId": "s1", )"
         R"("Tags": [{"Key": "aws:x", "Value": "1"}, {"Key": "AWS:y", "Value": "2"}, {"Key": "Name", "Value": "a"}]})";

  // No backup: raised (the NAT gateway cannot be made again, and nobody may
  // take it for made), nothing asked.
  try {
    restore_nat_gw(ec2_, "nat-b", "vpc-1", folder);
    // Reached only if the call returns without throwing, which would otherwise let the test pass
    // unnoticed.
    ADD_FAILURE() << "returned";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "no backup found for nat-b (" + folder + "/nat-b.txt)");
  }
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(logs_->lines(), (Lines{"INFO:- Restore NAT gateway nat-b"}));

  // An available NAT gateway there already holds the EIP (a pending one
  // does not count: the filter asks for available ones only).
  logs_.reset();
  logs_ = std::make_unique<fakes::LogCapture>();
  // nat-p comes first in the reply but has no public address, so the search must go past it to
  // nat-c, whose address equals the one in the backup.
  caller_->answer(r::natGateways({{"nat-p", "s1", std::nullopt}, {"nat-c", "s1", "1.1.1.1"}}));
  EXPECT_EQ(restore_nat_gw(ec2_, "nat-a", "vpc-1", folder), "nat-c");
  EXPECT_EQ(logs_->lines().back(), "INFO:  Existing Natgw found - Natgw nat-c is already using 1.1.1.1");

  // Otherwise created again, "aws:" tags left out.
  caller_ = std::make_shared<testing::RecordedQueryCaller>();
  aws::Ec2Client ec2(caller_);
  // A NAT gateway in the same subnet with another EIP does not stop the creation. The answers
  // after this one serve the subnet check, the address look-up, the creation and the wait, in that
  // order.
  caller_->answer(r::natGateways({{"nat-q", "s1", "2.2.2.2"}}));
  caller_->answer(r::subnets({{"s1", "10.0.1.0/24", "a"}}));
  caller_->answer(r::addresses({{"1.1.1.1"}}));
  caller_->answer(r::createNatGateway({"nat-new", "s1", "1.1.1.1", "10.0.0.5", "eipalloc-7", "pending"}));
  caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1"}}));
  Json created = restore_nat_gw(ec2, "nat-a", "vpc-1", folder);
  EXPECT_EQ(created["NatGatewayId"], "nat-new");
  EXPECT_EQ(requests()[0], "DescribeNatGateways Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1 Filter.2.Name=state "
                           "Filter.2.Value.1=available Filter.3.Name=subnet-id Filter.3.Value.1=s1");
  EXPECT_EQ(requests()[1], "DescribeSubnets SubnetId.1=s1");
  // Index 3, because DescribeAddresses is request 2. The prefix is matched by case: "aws:x" is
  // dropped while "AWS:y" stays, and the remaining tags are numbered from 1 without a gap.
  EXPECT_EQ(requests()[3],
            "CreateNatGateway SubnetId=s1 AllocationId=eipalloc-7 TagSpecification.1.ResourceType=natgateway "
            "TagSpecification.1.Tag.1.Key=AWS:y TagSpecification.1.Tag.1.Value=2 "
            "TagSpecification.1.Tag.2.Key=Name TagSpecification.1.Tag.2.Value=a ClientToken=token-1");
  // A restore reads the backup and leaves it in place.
  EXPECT_TRUE(fs::exists(folder + "/nat-a.txt"));
}

// A backup comes back from the S3 mirror: one that names a subnet outside
// the run's VPC, or an allocation holding another address than the EIP it
// records, is refused before CreateNatGateway (a dry run checks too), so no
// NAT gateway is made in another VPC or on another EIP of the account.
TEST_F(QuorrelNatGw, RestoreRefusesABackupOutsideItsVpcOrEip) {
  const std::string folder = dir() + "/nat";
  fs::create_directories(folder);
  const std::string path = folder + "/nat-a.txt";
  std::ofstream(path) << R"({"NatGatewayAddresses": [{"AllocationId": "eipalloc-7", "PublicIp": "1.1.1.1"}], )"
                         R"("SubnetId": "s1", "Tags": []})";
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // after DescribeNatGateways (none there)
    std::string refusal;
    bool dryRun = false;
  };
  const Case cases[] = {
      {"SubnetOfAnotherVpc", {r::subnets({{"s1", "10.9.1.0/24", "a", "vpc-9"}})},
       path + " names subnet s1 of vpc-9, not a subnet of this run's VPC vpc-1; no NAT gateway is created"},
      {"SubnetEc2DoesNotList", {r::subnets({})},
       path + " names subnet s1, which EC2 does not list, not a subnet of this run's VPC vpc-1; no NAT "
              "gateway is created"},
      {"AllocationOfAnotherEip",
       {r::subnets({{"s1", "10.0.1.0/24", "a"}}), r::addresses({{"3.3.3.3", "", "eipalloc-7"}})},
       path + " names allocation eipalloc-7, which holds 3.3.3.3, not the EIP 1.1.1.1 it records; no NAT "
              "gateway is created"},
      {"DryRunChecksToo", {r::subnets({{"s1", "10.9.1.0/24", "a", "vpc-9"}})},
       path + " names subnet s1 of vpc-9, not a subnet of this run's VPC vpc-1; no NAT gateway is created", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    caller_ = std::make_shared<testing::RecordedQueryCaller>();
    aws::Ec2Client ec2(caller_);
    fakes::setDryRun(ec2, c.dryRun);
    // No NAT gateway is there, so the restore cannot end early with an existing one and has to go
    // on to the checks.
    caller_->answer(r::natGateways({}));
    // Just as many answers as the checks of the case need: one for a subnet refusal, two when the
    // subnet passes and the allocation is refused.
    for (const std::string& a : c.answers) caller_->answer(a);
    try {
      restore_nat_gw(ec2, "nat-a", "vpc-1", folder);
      ADD_FAILURE() << "returned";
    } catch (const ValueError& e) {
      EXPECT_EQ(std::string(e.what()), c.refusal);
    }
    for (const std::string& request : requests()) EXPECT_FALSE(request.starts_with("CreateNatGateway"));
    // One look-up plus the queued answers. A refused subnet therefore ends after two requests,
    // without asking about the allocation; a refused allocation ends after three.
    EXPECT_EQ(requests().size(), 1 + c.answers.size());
  }
}

// A missing file is logged as an error but does not throw: the caller gets an empty array, the
// same value as for a file that lists nothing.
TEST_F(QuorrelNatGw, ReadDeletedNatGateways) {
  EXPECT_EQ(read_deleted_natgws(dir()), Json::array());
  EXPECT_EQ(logs_->lines(), (Lines{"ERROR:  " + dir() + "/nat/deleted_nat_gws.txt not found."}));
  fs::create_directories(dir() + "/nat");
  std::ofstream(dir() + "/nat/deleted_nat_gws.txt") << R"(["nat-a"])";
  EXPECT_EQ(read_deleted_natgws(dir()), Json::array({"nat-a"}));
}

// A private NAT gateway is left in place, said first; the public ones go.
TEST_F(QuorrelNatGw, CleanupLeavesPrivateOnesAndDeletesOneAfterAnotherUpToAFailure) {
  // Four NAT gateways in one reply: nat-a is deleted, nat-p is private, nat-b fails, and nat-c
  // shows whether the loop goes on after the failure.
  caller_->answer(r::natGateways({{"nat-a", "s1", "1.1.1.1"},
                                  {"nat-p", "s4", std::nullopt},
                                  {"nat-b", "s2", "2.2.2.2"},
                                  {"nat-c", "s3", "3.3.3.3"}}));
  caller_->answer(r::ok("DeleteNatGateway"));
  // The wait for nat-a has to see "deleted" before the request for nat-b is sent, so the deletions
  // never overlap.
  caller_->answer(r::natGateways({{"nat-a", "s1", "1.1.1.1", "10.0.0.5", "eipalloc-1", "deleted"}}));
  caller_->answerError(400, r::error("InvalidNatGatewayID.NotFound", "gone"));
  CleanupNatGwCmd cmd(ec2_, nullptr, "vpc-1", "any-region");
  EXPECT_THROW(cmd.execute(), aws::AwsError);
  const Lines reqs = requests();
  // Look-up, delete nat-a, wait for nat-a, delete nat-b. The error for nat-b leaves execute() at
  // once, so nat-c is not touched.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[1], "DeleteNatGateway NatGatewayId=nat-a");
  EXPECT_EQ(reqs[2], "DescribeNatGateways NatGatewayId.1=nat-a");
  EXPECT_EQ(reqs[3], "DeleteNatGateway NatGatewayId=nat-b");
  EXPECT_EQ(logs_->lines(), (Lines{"WARNING:  **Alert** private NAT gateway nat-p left in place",
                                   "INFO:- Delete NAT gateway nat-a", "INFO:- Delete NAT gateway nat-b"}));
  // undo() sends nothing: the count stays at the four calls made by execute().
  cmd.undo();
  EXPECT_EQ(caller_->calls().size(), 4u);
}

TEST_F(QuorrelNatGw, DeleteCommandBacksUpThenDeletesTheCurrentNatGateway) {
  // The record below names nat-old, but its subnet and EIP now belong to nat-new, as after a
  // re-creation. The command has to follow subnet and EIP instead of the recorded id.
  r::Nat current{"nat-new", "s1", "1.1.1.1"};
  caller_->answer(r::natGateways({current}));  // lookup
  caller_->answer(r::natGateways({current}));  // backup's describe
  caller_->answer(r::ok("DeleteNatGateway"));
  caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1", "10.0.0.5", "eipalloc-1", "deleted"}}));
  NatGwCmd cmd(ec2_, "vpc-1", dir(), "v2");
  auto memento = cmd.delete_(Json{{"nat_gw_id", "nat-old"}, {"subnet_id", "s1"}, {"eip", "1.1.1.1"}});
  // The memento and the backup file carry the id that was really deleted, nat-new, so that a later
  // undo looks for the backup under the right name.
  EXPECT_EQ(memento->toDict(), (Json{{"nat_gw_id", "nat-new"}, {"vpc_id", "vpc-1"}, {"backupdir", dir()},
                                     {"version", "v2"}}));
  EXPECT_TRUE(fs::exists(dir() + "/nat/nat-new.txt"));
  // The order of the lines shows that the backup is saved before the deletion starts.
  EXPECT_EQ(logs_->lines(), (banner("NatGwCmd") + Lines{"INFO:- Backup NAT gateway information for nat-new",
                                                       "INFO:  Backup directory " + dir() + "/nat doesn't exist, creating.",
                                                       "INFO:  save NAT gateway backup to " + dir() + "/nat/nat-new.txt",
                                                       "INFO:- Delete NAT gateway nat-new with 1.1.1.1"}));
}

// A record without EIP is a private NAT gateway's: neither it nor another
// NAT gateway of its subnet is deleted, and no request is sent.
TEST_F(QuorrelNatGw, DeleteCommandRefusesARecordWithoutEip) {
  // A null EIP and an empty one must be treated alike.
  for (const Json& eip : {Json(nullptr), Json("")}) {
    SCOPED_TRACE(eip.dump());
    NatGwCmd cmd(ec2_, "vpc-1", dir(), "v2");
    // The route check is switched on to show that the refusal comes even before it: no route table
    // request is sent.
    cmd.check_routes = true;
    try {
      cmd.delete_(Json{{"nat_gw_id", "nat-p"}, {"subnet_id", "s1"}, {"eip", eip}});
      ADD_FAILURE() << "no refusal";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(),
                   "the record of NAT gateway nat-p holds no EIP: a private NAT gateway is left in place, nothing deleted");
    }
    EXPECT_TRUE(caller_->calls().empty());
    // No backup folder either, so the refusal comes before anything is written.
    EXPECT_FALSE(fs::exists(dir() + "/nat"));
  }
}

// A look-up by subnet never hands out a private NAT gateway, with an EIP
// asked for or without: no record follows one, no route moves onto one.
TEST_F(QuorrelNatGw, LookUpBySubnetPassesOverPrivateNatGateways) {
  r::Nat privateNat{"nat-p", "s1", std::nullopt};
  // The private NAT gateway is listed first, so simply taking the first entry of the reply would
  // return the wrong one.
  caller_->answer(r::natGateways({privateNat, {"nat-q", "s1", "2.2.2.2"}}));
  const Json found = get_natgw_by_subnet(ec2_, "s1", "vpc-1");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]["NatGatewayId"], "nat-q");
  caller_->answer(r::natGateways({privateNat}));
  // With nothing but a private NAT gateway in the subnet the result is empty, the same as for a
  // subnet without a NAT gateway.
  EXPECT_EQ(natgw_id_by_subnet(ec2_, "s1", "vpc-1", kLoggerName), std::nullopt);
  EXPECT_EQ(logs_->lines().back(), "INFO:  No Natgw found in vpc-1::s1");
}

// With check_routes the route tables come first (one DescribeRouteTables of
// the VPC, before the look-up), and the NAT gateway checked is the one the
// deletion would really delete: the one found, else the recorded id.
TEST_F(QuorrelNatGw, DeleteCommandWithRouteCheckChecksTheNatGatewayItWouldDelete) {
  // The count of calls tells how far the command got. Two means route tables and look-up, then the
  // refusal; five adds the backup's describe, the deletion and its wait. In a dry run, two means
  // the look-up and the backup's describe.
  struct Row {
    const char* name;
    std::string routedTo;          // the NAT gateway rtb-1's default route leads to
    std::vector<r::Nat> found;     // the look-up's answer
    bool dryRun;
    std::string error;             // empty: the deletion goes ahead
    std::size_t calls;
  };
  const r::Nat current{"nat-new", "s1", "1.1.1.1"};
  const std::vector<Row> rows = {
      {"route to the NAT gateway found", "nat-new", {current}, false,
       "NAT gateway nat-new still carries routes in rtb-1", 2},
      {"route only to the recorded id, the one found is free", "nat-old", {current}, false, "", 5},
      {"none found, a route to the recorded id", "nat-old", {}, false,
       "NAT gateway nat-old still carries routes in rtb-1", 2},
      {"dry run: no route tables asked", "nat-new", {current}, true, "", 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row needs a fresh folder, because a backup left by one row would upset the check that
    // a refused row wrote none.
    startRow();
    aws::Ec2Client ec2(caller_);
    fakes::setDryRun(ec2, row.dryRun);
    // Queued only outside a dry run: a dry run asks for no route tables, and an unused answer at
    // the front would be handed to the look-up instead.
    if (!row.dryRun) caller_->answer(r::routeTables({{"rtb-1", {{"0.0.0.0/0", row.routedTo}}}}));
    caller_->answer(r::natGateways(row.found));  // look-up
    // The answers from here on are used only by rows that are not refused; a dry run stops after
    // this one.
    caller_->answer(r::natGateways(row.found));  // backup's describe
    caller_->answer(r::ok("DeleteNatGateway"));
    caller_->answer(r::natGateways({{"nat-new", "s1", "1.1.1.1", "10.0.0.5", "eipalloc-1", "deleted"}}));
    NatGwCmd cmd(ec2, "vpc-1", dir(), "v2");
    cmd.check_routes = true;
    const Json record{{"nat_gw_id", "nat-old"}, {"subnet_id", "s1"}, {"eip", "1.1.1.1"}};
    if (row.error.empty()) {
      EXPECT_EQ(cmd.delete_(record)->toDict()["nat_gw_id"], "nat-new");
    } else {
      try {
        cmd.delete_(record);
        ADD_FAILURE() << "no refusal";
      } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()), row.error);
      }
      EXPECT_FALSE(fs::exists(dir() + "/nat"));
    }
    const Lines sent = requests();
    ASSERT_EQ(sent.size(), row.calls);
    if (!row.dryRun) {
      EXPECT_EQ(sent[0], "DescribeRouteTables Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1");
    }
    // The look-up is the first request in a dry run and the second otherwise, after the route
    // tables.
    EXPECT_EQ(sent[row.dryRun ? 0 : 1].rfind("DescribeNatGateways ", 0), 0u);
  }
}

TEST_F(QuorrelNatGw, DeleteCommandWithoutNatGatewayAndVirtualOnes) {
  // The only answer queued in this test. It serves the look-up, which finds nothing, and any
  // further request would need another.
  caller_->answer(r::natGateways({}));
  NatGwCmdV2 cmd(ec2_, "vpc-1", dir(), "v1");
  auto m1 = cmd.delete_(Json{{"nat_gw_id", "nat-old"}, {"subnet_id", "s1"}, {"eip", "1.1.1.1"}, {"az", "a"}});
  EXPECT_EQ(m1->className(), "NatGwDeleteV2Memento");
  // With nothing found, the memento falls back to the recorded id. The V2 form adds the subnet and
  // the zone.
  EXPECT_EQ(m1->toDict(), (Json{{"nat_gw_id", "nat-old"}, {"vpc_id", "vpc-1"}, {"backupdir", dir()},
                                {"version", "v1"}, {"subnet_id", "s1"}, {"az", "a"}}));
  // Recorded, so that the later steps keep their places, but said plainly:
  // nothing was deleted.
  EXPECT_EQ(logs_->lines().back(),
            "WARNING:  **Alert** NAT gateway nat-old not found in s1 with 1.1.1.1: nothing deleted, recorded as deleted");
  logs_.reset();
  logs_ = std::make_unique<fakes::LogCapture>();
  // An id that starts with the virtual prefix stands for a subnet without a NAT gateway. The null
  // EIP does not lead to the refusal for private records, so the virtual case is decided first.
  auto m2 = cmd.delete_(Json{{"nat_gw_id", core::Globals::VIRTUAL_NATGW + "1"}, {"subnet_id", "s2"},
                             {"eip", nullptr}, {"az", "b"}});
  EXPECT_EQ(logs_->lines(), (Lines{"INFO:- no NATgw in s2 b"}));
  EXPECT_EQ(m2->toDict()["subnet_id"], "s2");
  // Still the one look-up from the first deletion: the virtual record sends no request.
  EXPECT_EQ(caller_->calls().size(), 1u);
  EXPECT_FALSE(fs::exists(dir() + "/vpc-1"));
}

// A revert takes a deletion up only when the NAT gateway is gone from its
// subnet and EIP and its backup is there; it then waits for the deletion to
// end and gives the memento the step records. No request without a backup,
// for a private record or a virtual one.
TEST_F(QuorrelNatGw, UnrecordedDeletionIsTheGoneNatGatewayWithItsBackup) {
  struct Row {
    const char* name;
    Json record;
    bool backup;
    std::vector<r::Nat> found;  // the look-up's answer
    bool v2;
    Json memento;  // null: nothing taken up
    std::size_t calls;
  };
  // The record shared by the rows. The private and virtual variants below each change one field,
  // so a difference in the result comes from that field alone.
  const Json record{{"nat_gw_id", "nat-old"}, {"subnet_id", "s1"}, {"eip", "1.1.1.1"}, {"az", "a"}};
  const Json base{{"nat_gw_id", "nat-old"}, {"vpc_id", "vpc-1"}, {"backupdir", dir()}, {"version", "v2"}};
  Json v2 = base;
  v2["subnet_id"] = "s1";
  v2["az"] = "a";
  Json privateRecord = record;
  privateRecord["eip"] = nullptr;
  Json virtualRecord = record;
  virtualRecord["nat_gw_id"] = core::Globals::VIRTUAL_NATGW + "1";
  // Calls: 0 means the record or the missing backup ended it before the look-up, 1 means the
  // look-up found the NAT gateway still there, 2 means it was gone and its deletion was waited
  // for. A NAT gateway with another EIP in the subnet counts as gone.
  const std::vector<Row> rows = {
      {"gone, backup there", record, true, {}, false, base, 2},
      {"gone, backup there (v2)", record, true, {}, true, v2, 2},
      {"still there", record, true, {{"nat-old", "s1", "1.1.1.1"}}, false, nullptr, 1},
      {"another EIP's NAT gateway in its subnet", record, true, {{"nat-x", "s1", "2.2.2.2"}}, false, base, 2},
      {"no backup: never deleted by a run", record, false, {}, false, nullptr, 0},
      {"private record", privateRecord, true, {}, false, nullptr, 0},
      {"virtual record", virtualRecord, true, {}, true, nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    startRow();
    aws::Ec2Client ec2(caller_);
    if (row.backup) {
      fs::create_directories(dir() + "/nat");
      // The content is an empty object, so it is the presence of the file that counts here. Its
      // name follows the record's id, so the virtual row has a backup as well and is still passed
      // over.
      std::ofstream(dir() + "/nat/" + row.record["nat_gw_id"].get<std::string>() + ".txt") << "{}";
    }
    caller_->answer(r::natGateways(row.found));
    caller_->answer(r::natGateways({{"nat-old", "s1", "1.1.1.1", "10.0.0.5", "eipalloc-1", "deleted"}}));
    const auto memento = unrecordedDeletion(ec2, "vpc-1", dir(), "v2", row.record, row.v2);
    // A null pointer is turned into a JSON null, so that "nothing taken up" can be compared like
    // any other row.
    EXPECT_EQ(memento ? memento->toDict() : Json(nullptr), row.memento);
    const Lines sent = requests();
    ASSERT_EQ(sent.size(), row.calls);
    // The second request asks for the recorded id itself, not for the subnet: it is the wait for
    // the deletion to end.
    if (row.calls == 2) { EXPECT_NE(sent[1].find("NatGatewayId.1=nat-old"), std::string::npos) << sent[1]; }
  }
}

}  // namespace
}  // namespace corvane::lib::quorrel
