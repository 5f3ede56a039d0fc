// Route-table backups and the moves of a NAT gateway's routes.
#include <gmock/gmock.h>

#include <filesystem>

#include "ec2_ops_fixture.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/base/atomic_file.hpp"

namespace corvane::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Three tables for the moves away from nat-old: rtb-1 has two such routes beside its local one,
// rtb-2 has none, and rtb-3 has an IPv6 and an IPv4 route to it. Each pair is a destination and
// its target; an empty destination is served as the IPv6 route ::/0.
class RouteMoveTest : public Ec2OpsTest {
 protected:
  RouteMoveTest() {
    tables_ = {
        {"rtb-1",
         {{"10.0.0.0/16", "local"}, {"0.0.0.0/0", "nat-old"}, {"10.9.0.0/16", "nat-old"}},
         {}},
        {"rtb-2", {{"10.0.0.0/16", "local"}, {"0.0.0.0/0", "nat-other"}}, {}},
        {"rtb-3", {{"0.0.0.0/0", "igw-1"}, {"", "nat-old"}, {"192.168.0.0/16", "nat-old"}}, {}},
    };
    serveTables();
  }
};

// Each route is handled as a pair of steps, backup then replacement. The backup describes the
// table every time, so rtb-1 with its two routes is described twice, and the second time its file
// is found and kept. That file thus shows the table as it was before its first change.
TEST_F(RouteMoveTest, EachSelectedRouteIsReplacedInPlaceAfterItsTableIsSaved) {
  const std::string rtDir = dir("backups/vpc-1/rt");
  // Index 1 is the entry with the empty destination, which leaves rtb-3 with a single route to
  // move.
  tables_[2].routes.erase(tables_[2].routes.begin() + 1);  // no IPv6 route here
  update_routes_to_new_natgw(tableList(tables_), "nat-old", "nat-new", rtDir, *client_);

  // One ReplaceRoute per route: the table always has a route for the
  // destination. Nothing is sent for rtb-2 or for the other routes.
  EXPECT_THAT(
      sent(),
      ElementsAre(
          "DescribeRouteTables RouteTableId.1=rtb-1",
          "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-new RouteTableId=rtb-1",
          "DescribeRouteTables RouteTableId.1=rtb-1",
          "ReplaceRoute DestinationCidrBlock=10.9.0.0/16 NatGatewayId=nat-new RouteTableId=rtb-1",
          "DescribeRouteTables RouteTableId.1=rtb-3",
          "ReplaceRoute DestinationCidrBlock=192.168.0.0/16 NatGatewayId=nat-new "
          "RouteTableId=rtb-3"));
  // The folder was given without a closing "/", so one is put before the file name. The directory
  // line appears once, ahead of the first file.
  EXPECT_EQ(out(), "@ Backup directory " + rtDir +
                       " doesn't exist, creating.\n"
                       "@ Saving route table to " +
                       rtDir +
                       "/rtb-1.txt\n"
                       "@ Updating route to 0.0.0.0/0 via nat-new in rtb-1\n"
                       "@ File " +
                       rtDir +
                       "/rtb-1.txt already exists. Skipping backup.\n"
                       "@ Updating route to 10.9.0.0/16 via nat-new in rtb-1\n"
                       "@ Saving route table to " +
                       rtDir +
                       "/rtb-3.txt\n"
                       "@ Updating route to 192.168.0.0/16 via nat-new in rtb-3\n");
  EXPECT_TRUE(fs::exists(rtDir + "/rtb-1.txt"));
  // rtb-2 has no route to nat-old, so it is neither changed nor saved.
  EXPECT_FALSE(fs::exists(rtDir + "/rtb-2.txt"));
  EXPECT_TRUE(fs::exists(rtDir + "/rtb-3.txt"));
}

// The file holds the whole table as EC2 describes it, not just the routes about to move: the local
// route is there too. Empty lists are written as [] and not left out.
TEST_F(RouteMoveTest, BackupFileIsTheDescribedTableOnOneLine) {
  backup_rt("rtb-1", *client_, dir("rt/"));
  // Members in the order of the API's shape, nothing after the closing brace.
  EXPECT_EQ(
      readFile(dir("rt/rtb-1.txt")),
      R"({"Associations": [], "PropagatingVgws": [], "RouteTableId": "rtb-1", )"
      R"("Routes": [{"DestinationCidrBlock": "10.0.0.0/16", "GatewayId": "local", "State": "active"}, )"
      R"({"DestinationCidrBlock": "0.0.0.0/0", "NatGatewayId": "nat-old", "State": "active"}, )"
      R"({"DestinationCidrBlock": "10.9.0.0/16", "NatGatewayId": "nat-old", "State": "active"}], )"
      R"("Tags": [], "VpcId": "vpc-1", "OwnerId": "123456789012"})");
  // A folder given with its closing "/" gets no second one.
  EXPECT_EQ(out(), "@ Backup directory " + dir("rt/") +
                       " doesn't exist, creating.\n"
                       "@ Saving route table to " +
                       dir("rt/") + "rtb-1.txt\n");
}

// Existence alone decides: even an empty file is left as it is, and the routes still move.
// Replacing it could save a table that has already been changed in part.
TEST_F(RouteMoveTest, AnythingAlreadyAtTheBackupPathIsKept) {
  fs::create_directories(dir("rt"));
  writeFileAtomically(dir("rt/rtb-1.txt"), "");  // empty, from an earlier step
  update_routes_to_new_natgw(tableList({tables_[0]}), "nat-old", "nat-new", dir("rt"), *client_);

  EXPECT_EQ(readFile(dir("rt/rtb-1.txt")), "");
  EXPECT_EQ(out(), "@ File " + dir("rt") +
                       "/rtb-1.txt already exists. Skipping backup.\n"
                       "@ Updating route to 0.0.0.0/0 via nat-new in rtb-1\n"
                       "@ File " +
                       dir("rt") +
                       "/rtb-1.txt already exists. Skipping backup.\n"
                       "@ Updating route to 10.9.0.0/16 via nat-new in rtb-1\n");
  // Two routes, each with one DescribeRouteTables and one ReplaceRoute. An existing file saves no
  // request.
  EXPECT_EQ(sent().size(), 4u);
}

// The backup hangs on finding a route to move, so tables without one cause no side effect at all.
TEST_F(RouteMoveTest, NoRouteToTheNatGatewayMeansNoLineNoRequestNoFolder) {
  update_routes_to_new_natgw(tableList(tables_), "nat-absent", "nat-new", dir("rt"), *client_);
  EXPECT_EQ(out(), "");
  EXPECT_TRUE(transport_->requests().empty());
  EXPECT_FALSE(fs::exists(dir("rt")));
}

// The error code alone does not settle the matter. InvalidParameterValue occurs twice: with the
// message that no route is defined it leads to CreateRoute, with the message about natGatewayId it
// is thrown on.
TEST_F(RouteMoveTest, ARouteThatIsGoneIsCreatedOtherRefusalsStopTheMove) {
  struct Case {
    const char* name;
    std::string code, message;
    bool created;
  };
  const Case cases[] = {
      {"replace finds no route", "InvalidParameterValue",
       "There is no route defined for '0.0.0.0/0' in the route table. Use CreateRoute instead.",
       true},
      {"route not found", "InvalidRoute.NotFound",
       "no route with destination-cidr-block 0.0.0.0/0 in route table rtb-1", true},
      {"other invalid value", "InvalidParameterValue",
       "Value (nat-new) for parameter natGatewayId is invalid", false},
      {"unknown NAT gateway", "InvalidNatGatewayID.NotFound",
       "The natGateway ID 'nat-new' does not exist", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Handlers stay registered and the earliest one for an action answers, so a shared transport
    // would give later cases the first case's error. The client is rebuilt because it must use the
    // new transport.
    transport_ = std::make_shared<fakes::ScriptedTransport>();
    // The fixed environment supplies the credentials, and HOME names a folder that does not exist,
    // which keeps the settings of the machine running the test out of the session.
    aws::setAwsContext({transport_, aws::fixedEnvironment({{"AWS_ACCESS_KEY_ID", "AKID"},
                                                           {"AWS_SECRET_ACCESS_KEY", "secret"},
                                                           {"HOME", "/nonexistent-home"}})});
    client_ = std::make_unique<aws::Ec2Client>(
        aws::Session::fromDefaultChain()->queryCaller("ec2", "eu-west-1"));
    const std::string error = errorReply(c.code, c.message);
    transport_->onAction("ReplaceRoute", 400,
                         error);  // before serveTables(): the first route answers
    serveTables();
    // A single route, so the last request shows directly how the refusal was dealt with.
    TableSpec one{"rtb-1", {{"0.0.0.0/0", "nat-old"}}, {}};
    // Two cases share the code InvalidParameterValue, so the flag is added to keep their folders
    // apart, ending in 1 and 0. In a shared folder the file left by the first would satisfy the
    // existence check of the second.
    const std::string folder = dir(std::string("rt-") + c.code + std::to_string(c.created));
    if (c.created) {
      update_routes_to_new_natgw(tableList({one}), "nat-old", "nat-new", folder, *client_);
      EXPECT_EQ(
          sent().back(),
          "CreateRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-new RouteTableId=rtb-1");
    } else {
      EXPECT_THROW(
          update_routes_to_new_natgw(tableList({one}), "nat-old", "nat-new", folder, *client_),
          aws::AwsError);
      // The refused replacement is the last request: no CreateRoute was tried after it.
      EXPECT_EQ(
          sent().back(),
          "ReplaceRoute DestinationCidrBlock=0.0.0.0/0 NatGatewayId=nat-new RouteTableId=rtb-1");
    }
    EXPECT_TRUE(fs::exists(folder + "/rtb-1.txt"));  // saved before the change either way
  }
}

// An IPv6 block or a prefix list moves as an IPv4 block does, named by its
// own member; a route naming no destination stops the move, its table saved
// and nothing changed.
TEST_F(RouteMoveTest, EachDestinationKindMovesByItsOwnMember) {
  // rtb-3: 0.0.0.0/0 via igw-1, ::/0 via nat-old, 192.168.0.0/16 via nat-old
  Json tables = tableList({tables_[2]});
  // Added just to the list handed in; the table served for the backup lacks this route. That it
  // moves all the same shows that the list decides what moves, not the table described for the
  // backup.
  tables[0]["Routes"].push_back({{"DestinationPrefixListId", "pl-1"}, {"NatGatewayId", "nat-old"}});
  update_routes_to_new_natgw(tables, "nat-old", "nat-new", dir("rt"), *client_);
  EXPECT_THAT(
      sent(),
      ElementsAre(
          "DescribeRouteTables RouteTableId.1=rtb-3",
          "ReplaceRoute DestinationIpv6CidrBlock=::/0 NatGatewayId=nat-new RouteTableId=rtb-3",
          "DescribeRouteTables RouteTableId.1=rtb-3",
          "ReplaceRoute DestinationCidrBlock=192.168.0.0/16 NatGatewayId=nat-new RouteTableId=rtb-3",
          "DescribeRouteTables RouteTableId.1=rtb-3",
          "ReplaceRoute DestinationPrefixListId=pl-1 NatGatewayId=nat-new RouteTableId=rtb-3"));
  EXPECT_THAT(out(), HasSubstr("@ Updating route to ::/0 via nat-new in rtb-3\n"));
  EXPECT_THAT(out(), HasSubstr("@ Updating route to pl-1 via nat-new in rtb-3\n"));

  const size_t before = sent().size();
  // The table's routes are replaced by one that has a target but no destination member, so there
  // is nothing to name in a ReplaceRoute.
  tables[0]["Routes"] = Json::array({{{"NatGatewayId", "nat-old"}, {"State", "active"}}});
  try {
    // A fresh folder is used because rt already holds rtb-3.txt, which would make the later
    // existence check meaningless.
    update_routes_to_new_natgw(tables, "nat-old", "nat-new", dir("rt2"), *client_);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "The route via nat-old in rtb-3 has no destination that can be moved: "
              "{'NatGatewayId': 'nat-old', 'State': 'active'}");
  }
  // The one extra request is the description for the backup. The missing destination is noticed
  // after the table is saved and before anything is replaced.
  EXPECT_EQ(sent().size(), before + 1);
  EXPECT_EQ(sent().back(), "DescribeRouteTables RouteTableId.1=rtb-3");
  EXPECT_TRUE(fs::exists(dir("rt2/rtb-3.txt")));
}

// Before the first change the flow reads every table of the VPC: a route to
// a NAT gateway it acts on that names no destination it can move stops the
// run there, naming the table, the NAT gateway and the route. Routes to
// other NAT gateways are not its concern.
TEST_F(RouteMoveTest, ARouteThatCannotBeMovedIsFoundBeforeTheFirstChange) {
  // Written as raw XML because a table spec cannot express it: there an empty destination means
  // ::/0.
  const std::string odd =
      "<item><natGatewayId>nat-old</natGatewayId><state>active</state></item>";
  const std::string oddElsewhere =
      "<item><natGatewayId>nat-other</natGatewayId><state>active</state></item>";
  // Builds a fresh reply on each call and puts the item first in the named table's route set. The
  // search text must match the reply's spelling exactly, up to and including the opening routeSet
  // tag.
  auto withRoute = [&](const std::string& table, const std::string& item) {
    std::string x = describeRouteTablesReply(tables_);
    const std::string at = "<routeTableId>" + table + "</routeTableId><vpcId>vpc-1</vpcId><routeSet>";
    x.insert(x.find(at) + at.size(), item);
    return x;
  };

  // IPv4, IPv6 (rtb-3's ::/0) and a route of another NAT gateway.
  transport_->reply(200, withRoute("rtb-2", oddElsewhere));
  // Passes although rtb-2 has a route without destination, as nat-other is not among the gateways
  // asked about. One request filtered by VPC covers the three tables.
  requireMovableNatRoutes(*client_, "vpc-1", {"nat-old", "nat-2"});
  EXPECT_THAT(sent(), ElementsAre("DescribeRouteTables Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1"));

  transport_->reply(200, withRoute("rtb-2", odd));
  try {
    // nat-old now stands second in the list, so the check must look beyond the first gateway.
    requireMovableNatRoutes(*client_, "vpc-1", {"nat-2", "nat-old"});
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "Route table rtb-2 routes to nat-old a destination that is neither an IPv4 or IPv6 "
              "CIDR block nor a prefix list ({'NatGatewayId': 'nat-old', 'State': 'active'}): it "
              "cannot be moved to a temporary NAT gateway nor put back by rollback; nothing was "
              "changed");
  }
  // One read per call and no backup folder: the check neither saves nor changes a table, so it can
  // run ahead of the flow's first change.
  EXPECT_EQ(sent().size(), 2u);
  EXPECT_FALSE(fs::exists(dir("rt")));
}

// The table is described before its file is written, so a refusal leaves no file that a later run
// would take for a finished backup.
TEST_F(RouteMoveTest, AnUnknownRouteTableFailsTheBackupAndNothingIsWritten) {
  transport_->reply(
      400, errorReply("InvalidRouteTableID.NotFound", "The routeTable ID 'rtb-9' does not exist"));
  EXPECT_THROW(backup_rt("rtb-9", *client_, dir("rt")), aws::AwsError);
  EXPECT_FALSE(fs::exists(dir("rt/rtb-9.txt")));
}

}  // namespace
}  // namespace corvane::app::testing
