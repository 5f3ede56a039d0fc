// The route clean-up of the spoke VPC and the typed confirmation.
#include <gmock/gmock.h>

#include <filesystem>
#include <sstream>

#include "ec2_ops_fixture.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/base/atomic_file.hpp"

namespace corvane::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The three tables hold near misses beside the routes that count. rtb-1 mixes exact RFC 1918
// blocks, a narrower block, a default route, an IPv6 route and a propagated route; rtb-2 has one
// match and no VGW; rtb-3 has a VGW but no route to delete. Tests share them through tables_, both
// as the operations' input and as what the fake EC2 answers.
class RouteCleanupTest : public Ec2OpsTest {
 protected:
  RouteCleanupTest() {
    // Each table as EC2 lists it: the local route is the table's own, the
    // routes of a propagating VGW carry their origin.
    tables_ = {
        {"rtb-1",
         {{"10.0.0.0/16", "local", "CreateRouteTable"},
          {"10.0.0.0/8", "tgw-1", "CreateRoute"},
          {"0.0.0.0/0", "nat-1", "CreateRoute"},
          {"10.1.0.0/16", "pcx-1", "CreateRoute"},
          {"", "igw-1", "CreateRoute"},
          {"192.168.0.0/16", "vgw-a", "CreateRoute"},
          {"172.16.0.0/12", "vgw-b", "EnableVgwRoutePropagation"}},
         {"vgw-a", "vgw-b"}},
        {"rtb-2", {{"172.16.0.0/12", "tgw-1", "CreateRoute"}}, {}},
        {"rtb-3",
         {{"0.0.0.0/0", "nat-2", "CreateRoute"},
          {"172.16.0.0/16", "tgw-1", "CreateRoute"},
          {"10.0.0.0/8", "vgw-c", "EnableVgwRoutePropagation"}},
         {"vgw-c"}},
    };
    // Installs the default answers. A test that needs a refusal queues its own replies, and relies
    // on those being used before these handlers.
    serveTables();
    // The operations get the backup root and the VPC id separately and add "/vpc-1/rt" themselves;
    // this path is where the tests expect the files.
    rtDir_ = dir("backups/vpc-1/rt");
  }
  std::string rtDir_;
};

// Propagated routes are not deleted here (EC2 refuses that): they go when
// propagation is switched off. rtb-3 holds only a propagated one.
TEST_F(RouteCleanupTest, ExactRfc1918RoutesAreDeletedEachTableSavedFirst) {
  delete_rfc1918_routes(tableList(tables_), dir("backups"), "vpc-1", *client_);

  // The table is described again before each deletion, not once per table: rtb-1 has two matches
  // and so two describe calls, although the second finds the backup already there.
  EXPECT_THAT(sent(),
              ElementsAre("DescribeRouteTables RouteTableId.1=rtb-1",
                          "DeleteRoute DestinationCidrBlock=10.0.0.0/8 RouteTableId=rtb-1",
                          "DescribeRouteTables RouteTableId.1=rtb-1",
                          "DeleteRoute DestinationCidrBlock=192.168.0.0/16 RouteTableId=rtb-1",
                          "DescribeRouteTables RouteTableId.1=rtb-2",
                          "DeleteRoute DestinationCidrBlock=172.16.0.0/12 RouteTableId=rtb-2"));
  EXPECT_EQ(out(), "@ Backup directory " + rtDir_ +
                       " doesn't exist, creating.\n"
                       "@ Saving route table to " +
                       rtDir_ +
                       "/rtb-1.txt\n"
                       "@ Deleting route to 10.0.0.0/8 in rtb-1\n"
                       "@ File " +
                       rtDir_ +
                       "/rtb-1.txt already exists. Skipping backup.\n"
                       "@ Deleting route to 192.168.0.0/16 in rtb-1\n"
                       "@ Saving route table to " +
                       rtDir_ +
                       "/rtb-2.txt\n"
                       "@ Deleting route to 172.16.0.0/12 in rtb-2\n");
  EXPECT_FALSE(fs::exists(rtDir_ + "/rtb-3.txt"));
  // The saved table still holds the routes deleted afterwards.
  EXPECT_THAT(readFile(rtDir_ + "/rtb-1.txt"),
              HasSubstr("\"DestinationCidrBlock\": \"192.168.0.0/16\""));
}

// The existing backup has shorter content than a real save would write, so an overwrite would show
// up in the comparison.
TEST_F(RouteCleanupTest, AnEarlierBackupIsKeptAndARefusedDeletionStopsTheWalk) {
  fs::create_directories(rtDir_);
  writeFileAtomically(rtDir_ + "/rtb-1.txt", "{\"RouteTableId\": \"rtb-1\"}");
  transport_->reply(200, describeRouteTablesReply({tables_[0]}));
  transport_->reply(200, okReply("DeleteRoute"));
  transport_->reply(200, describeRouteTablesReply({tables_[0]}));
  transport_->reply(400, errorReply("InvalidRoute.NotFound",
                                    "no route with destination-cidr-block "
                                    "192.168.0.0/16 in route table rtb-1"));

  // The error leaves the function, so the first deletion stays done and nothing is rolled back
  // here.
  EXPECT_THROW(delete_rfc1918_routes(tableList(tables_), dir("backups"), "vpc-1", *client_),
               aws::AwsError);
  EXPECT_EQ(readFile(rtDir_ + "/rtb-1.txt"), "{\"RouteTableId\": \"rtb-1\"}");
  EXPECT_EQ(sent().size(), 4u);  // rtb-2 is not reached
  EXPECT_FALSE(fs::exists(rtDir_ + "/rtb-2.txt"));
}

// An empty list is valid input and does nothing, not even create the backup directory message. A
// table without the member that an operation walks is an error, raised before a request is sent.
TEST_F(RouteCleanupTest, EmptyListsSendAndPrintNothingMissingMembersFail) {
  delete_rfc1918_routes(Json::array(), dir("backups"), "vpc-1", *client_);
  disable_vgw_propagation(Json::array(), dir("backups"), "vpc-1", *client_);
  EXPECT_EQ(out(), "");
  EXPECT_TRUE(transport_->requests().empty());

  // Each table lacks just the one member that its operation needs and has the other, so the
  // KeyError can't come from the wrong lookup.
  Json noRoutes =
      Json::array({Json{{"RouteTableId", "rtb-1"}, {"PropagatingVgws", Json::array()}}});
  Json noVgws = Json::array({Json{{"RouteTableId", "rtb-1"}, {"Routes", Json::array()}}});
  EXPECT_THROW(delete_rfc1918_routes(noRoutes, dir("backups"), "vpc-1", *client_), KeyError);
  EXPECT_THROW(disable_vgw_propagation(noVgws, dir("backups"), "vpc-1", *client_), KeyError);
  EXPECT_TRUE(transport_->requests().empty());
}

TEST_F(RouteCleanupTest, PropagationIsSwitchedOffAfterTheTableIsSavedWithItsVgws) {
  // rtb-2 has no propagating VGW and is passed over without a backup. For the others the table is
  // described once, before the first change, however many VGWs follow: rtb-1 has two VGWs but one
  // describe call.
  disable_vgw_propagation(tableList(tables_), dir("backups"), "vpc-1", *client_);

  EXPECT_THAT(sent(), ElementsAre("DescribeRouteTables RouteTableId.1=rtb-1",
                                  "DisableVgwRoutePropagation GatewayId=vgw-a RouteTableId=rtb-1",
                                  "DisableVgwRoutePropagation GatewayId=vgw-b RouteTableId=rtb-1",
                                  "DescribeRouteTables RouteTableId.1=rtb-3",
                                  "DisableVgwRoutePropagation GatewayId=vgw-c RouteTableId=rtb-3"));
  EXPECT_EQ(out(), "@ Backup directory " + rtDir_ +
                       " doesn't exist, creating.\n"
                       "@ Saving route table to " +
                       rtDir_ +
                       "/rtb-1.txt\n"
                       "@ Disabling route propagation for vgw-a in rtb-1\n"
                       "@ Disabling route propagation for vgw-b in rtb-1\n"
                       "@ Saving route table to " +
                       rtDir_ +
                       "/rtb-3.txt\n"
                       "@ Disabling route propagation for vgw-c in rtb-3\n");
  // What rollback needs to switch propagation on again.
  EXPECT_THAT(readFile(rtDir_ + "/rtb-1.txt"),
              HasSubstr(R"("PropagatingVgws": [{"GatewayId": "vgw-a"}, {"GatewayId": "vgw-b"}])"));
  EXPECT_FALSE(fs::exists(rtDir_ + "/rtb-2.txt"));
}

// The refusal comes at the first of rtb-1's two VGWs, so neither vgw-b nor rtb-3 gets a request.
TEST_F(RouteCleanupTest, ARefusedSwitchOffStopsTheWalk) {
  transport_->reply(200, describeRouteTablesReply({tables_[0]}));
  transport_->reply(
      400, errorReply("InvalidVpnGatewayID.NotFound", "The vpnGateway ID 'vgw-a' does not exist"));
  EXPECT_THROW(disable_vgw_propagation(tableList(tables_), dir("backups"), "vpc-1", *client_),
               aws::AwsError);
  EXPECT_THAT(sent(), ElementsAre("DescribeRouteTables RouteTableId.1=rtb-1",
                                  "DisableVgwRoutePropagation GatewayId=vgw-a RouteTableId=rtb-1"));
  // The backup is written before the first change, so it is there even when that change is
  // refused.
  EXPECT_TRUE(fs::exists(rtDir_ + "/rtb-1.txt"));
}

class ConfirmationTest : public Ec2OpsTest {};

// Compared character for character, including the line of four blanks. The prompt ends without a
// line break because the answer is typed on the same line.
const std::string kConfirmText =
    "\n"
    "    Do you want to attach the spoke gateway to the transit gateway?\n"
    "    This will reprogram VPC route tables to direct traffic to the spoke gateway.\n"
    "    Only 'yes' will be accepted to confirm.\n"
    "    \n"
    "Enter a value: ";

// Anything but a first line of exactly "yes" ends the process through ProcessExit; acceptance is a
// plain return.
TEST_F(ConfirmationTest, OnlyTheExactAnswerYesGoesOn) {
  struct Case {
    const char* name;
    std::string input;
    bool accepted;
    std::string after;  // printed after the prompt
  };
  // Only the first line counts, so "more" is ignored, and the line break after "yes" is optional.
  // Nothing is trimmed or folded to lower case: "yes " and "yes\r" are both refused. With no input
  // at all, a line break comes first so that the exit message doesn't land on the prompt's line.
  const Case cases[] = {
      {"yes", "yes\nmore\n", true, ""},
      {"yes at end of input", "yes", true, ""},
      {"capital", "Yes\n", false, "@ Exiting\n"},
      {"all capitals", "YES\n", false, "@ Exiting\n"},
      {"y", "y\n", false, "@ Exiting\n"},
      {"empty line", "\n", false, "@ Exiting\n"},
      {"trailing blank", "yes \n", false, "@ Exiting\n"},
      {"leading blank", " yes\n", false, "@ Exiting\n"},
      {"carriage return", "yes\r\n", false, "@ Exiting\n"},
      // End of input is no consent: it declines like any other answer.
      {"end of input", "", false, "\n@ Exiting\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Output piles up over the cases. The length is taken from out(), after the time stamps have
    // been replaced, so it fits the substr() below, which cuts the same replaced text.
    const size_t before = out().size();
    std::istringstream in(c.input);
    if (c.accepted) {
      prompt_attach_spoke(in);
    } else {
      try {
        prompt_attach_spoke(in);
        // Without this a declined answer that simply returned would pass the case unnoticed.
        ADD_FAILURE() << "returned";
      } catch (const ProcessExit& e) {
        // Declining is a normal end, not an error, hence status 0.
        EXPECT_EQ(e.status, 0);
      }
    }
    EXPECT_EQ(out().substr(before), kConfirmText + c.after);
  }
}

}  // namespace
}  // namespace corvane::app::testing
