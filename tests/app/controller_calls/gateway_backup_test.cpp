// The look-up of a VPC's spoke gateway and its backup into gw/.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <typeinfo>

#include "app/single_vpc_controller.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "platform/base/atomic_file.hpp"

namespace corvane::app {
namespace {

namespace fs = std::filesystem;

// Builds a full gateway description. `transit` is Json and not a string so that a test can pass
// null for a gateway without a transit gateway. The order of the keys matters: the backup test
// compares the start of the stored text with it.
Json gatewayRecord(const std::string& name, const std::string& vpc, const Json& transit) {
  return Json{{"gw_name", name},       {"vpc_id", vpc},           {"vpc_region", "us-east-1"},
              {"account_name", "acct"}, {"vpc_size", "t3.small"}, {"high_perf", "no"},
              {"gw_subnet_cidr", "10.0.0.0/24"}, {"gw_zone", "us-east-1a"},
              {"transit_gw_name", transit}, {"customized_cidr_list", Json::array()}};
}

// The clock stands at the epoch, and stamp_ is made with progressTimestamp from that same moment,
// so the expected lines hold in whatever time zone the tests run.
class GatewayBackupTest : public fakes::StandInBase, public ::testing::Test {
 protected:
  GatewayBackupTest() {
    time_->set(std::chrono::system_clock::from_time_t(0));
    stamp_ = text::progressTimestamp(std::chrono::system_clock::from_time_t(0)) + " ";
    cid_ = controller_->openSession();
    url_ = controller_->v1Url();
  }

  // Gives each request as its action, followed by the gateway name if the form has one, in the
  // order sent: "list_spoke_gws", then "get_gateway_info spoke-a". Comparing this list checks
  // which look-ups were made and their order at once.
  std::vector<std::string> sentGatewayNames() const {
    std::vector<std::string> out;
    for (const auto& r : controller_->requests())
      out.push_back(r.action() + (r.formValue("gateway_name") ? " " + *r.formValue("gateway_name") : ""));
    return out;
  }

  std::string stamp_;
  std::string cid_;
  std::string url_;
};

// Both spoke-a and spoke-b are in vpc-1, and the later one replaces the earlier in the result.
// "VPC-1" does not match, because the VPC id is compared with its case. Each HA gateway is asked
// for right after its spoke gateway matched, under the name with "-hagw" added.
TEST_F(GatewayBackupTest, LastGatewayOfTheVpcInListOrderWins) {
  controller_->addGateway(gatewayRecord("spoke-a", "vpc-1", "transit-a"));
  controller_->addGateway(gatewayRecord("spoke-a-hagw", "vpc-1", "transit-a"));
  controller_->addGateway(gatewayRecord("other", "VPC-1", "transit-x"));  // case differs
  controller_->addGateway(gatewayRecord("spoke-b", "vpc-1", "transit-b"));
  Json hagwB = gatewayRecord("spoke-b-hagw", "vpc-1", "transit-b");
  // A subnet of its own sets this record apart from the spoke's, so the comparison of
  // existing_spoke_hagw_info below also covers the HA gateway's own data.
  hagwB["gw_subnet_cidr"] = "10.0.9.0/24";
  controller_->addGateway(hagwB);

  ExistingGwInfo info = get_existing_gw_info(url_, cid_, "admin", "pw", "vpc-1");

  EXPECT_EQ(info.spoke_to_detach, "spoke-b");
  EXPECT_EQ(info.transit_to_detach_from, "transit-b");
  EXPECT_EQ(info.existing_spoke_gw_info, gatewayRecord("spoke-b", "vpc-1", "transit-b"));
  EXPECT_EQ(info.existing_spoke_hagw_info, hagwB);
  // 1 listing + 3 listed gateways + 2 HA look-ups for the 2 matches.
  EXPECT_EQ(sentGatewayNames(),
            (std::vector<std::string>{"list_spoke_gws", "get_gateway_info spoke-a",
                                      "get_gateway_info spoke-a-hagw", "get_gateway_info other",
                                      "get_gateway_info spoke-b", "get_gateway_info spoke-b-hagw"}));
  const auto listing = controller_->requests().front();
  EXPECT_EQ(listing.formNames(),
            (std::vector<std::string>{"CID", "username", "password", "action"}));
  // The two lines name the final choice only; spoke-a, matched on the way, is never printed.
  EXPECT_EQ(out_->text(), stamp_ + "Spoke gateway to detach spoke-b\n" + stamp_ +
                              "Transit gateway to detach from transit-b\n");
}

TEST_F(GatewayBackupTest, NoGatewayInTheVpcEndsTheRunWithStatus0) {
  controller_->addGateway(gatewayRecord("elsewhere", "vpc-2", nullptr));
  // The first round has no gateways at all, the second has one in another VPC. Both must end the
  // same way: the two lines with None, the message about the VPC, then ProcessExit with status 0.
  for (bool empty : {true, false}) {
    if (empty) controller_->replaceState({{"gateways", Json::array()}});
    else controller_->addGateway(gatewayRecord("elsewhere", "vpc-2", nullptr));
    fakes::StdoutCapture out;
    try {
      get_existing_gw_info(url_, cid_, "admin", "pw", "vpc-1");
      FAIL() << "expected the run to end";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.status, 0);
    }
    EXPECT_EQ(out.text(), stamp_ + "Spoke gateway to detach None\n" + stamp_ +
                              "Transit gateway to detach from None\n" + stamp_ +
                              "Couldn't find a spoke gateway in the VPC vpc-1\n");
  }
}

// The transit gateway to detach from is text or no value in the controller's
// record; anything else is refused before a line is printed, never turned
// into a gateway name ("5"), and a record without it is no record to act on.
TEST_F(GatewayBackupTest, ATransitOfAnotherKindOrNoneAtAllIsRefused) {
  struct Case {
    const char* name;
    std::function<void(Json&)> spoil;
    std::string error;
  };
  // A value of the wrong kind gives a message with the key and the kind found, while a missing key
  // gives just the quoted key. Null is not listed because it is allowed and means no transit
  // gateway.
  const Case cases[] = {
      {"a number", [](Json& g) { g["transit_gw_name"] = 5; },
       "'transit_gw_name' holds a number: text is needed"},
      {"a list", [](Json& g) { g["transit_gw_name"] = Json::array({"transit-a"}); },
       "'transit_gw_name' holds a list: text is needed"},
      {"missing", [](Json& g) { g.erase("transit_gw_name"); }, "'transit_gw_name'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json spoke = gatewayRecord("spoke-a", "vpc-1", "transit-a");
    c.spoil(spoke);
    // The whole list is replaced for each case, so no record from the case before remains. The HA
    // record is left intact, which means the error can only come from the spoiled spoke record.
    controller_->replaceState({{"gateways", Json::array({spoke, gatewayRecord("spoke-a-hagw", "vpc-1", "transit-a")})}});
    try {
      get_existing_gw_info(url_, cid_, "admin", "pw", "vpc-1");
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
    // out_ gathers the output of all cases, so a line printed by an earlier one would fail here as
    // well.
    EXPECT_EQ(out_->text(), "");
  }
}

// The error a call is expected to end with, exactly.
template <class Call>
void expectError(Call&& call, const std::string& text) {
  // The call has to throw: if it returns, the failure below is recorded along with the text that
  // was expected.
  try {
    call();
    ADD_FAILURE() << "no error; expected " << text;
  } catch (const Error& e) {
    // The handler also takes types derived from Error, so typeid is needed to insist on Error
    // itself.
    EXPECT_EQ(typeid(e), typeid(Error)) << e.what();
    EXPECT_EQ(std::string(e.what()), text);
  }
}

// The HA look-up is answered with HTTP status 200, so it is the missing `results` that makes it
// fail, and the controller's reason is passed on in the message. Nothing is printed, since the
// lines about the gateway to detach come after all look-ups.
TEST_F(GatewayBackupTest, MatchWithoutHaDescriptionFailsTheLookUp) {
  controller_->addGateway(gatewayRecord("spoke-a", "vpc-1", "transit-a"));
  expectError([&] { get_existing_gw_info(url_, cid_, "admin", "pw", "vpc-1"); },
              "The controller's reply to get_gateway_info for spoke-a-hagw has no results "
              "(HTTP status 200, reason: 'Gateway spoke-a-hagw does not exist.')");
  EXPECT_EQ(out_->text(), "");
}

// A look-up whose reply has no `results` (an error page, a reply cut short,
// a reply after an interrupted request) stops with an error that names the
// action's reply and what it lacked, not a bare "KeyError: 'results'".
TEST_F(GatewayBackupTest, LookUpRepliesWithoutResultsStopWithTheirAction) {
  controller_->addGateway(gatewayRecord("spoke-a", "vpc-1", "transit-a"));
  controller_->addGateway(gatewayRecord("spoke-a-hagw", "vpc-1", "transit-a"));
  struct Case {
    const char* name;
    const char* action;
    int status;
    const char* body;
    std::string error;
  };
  // The reason is added to the message only if the reply has one. A status of 200 does not help a
  // reply without `results`, and a reply that is a list is treated as one that lacks them.
  const Case cases[] = {
      {"list with HTTP 500", "list_spoke_gws", 500, R"({"return": false})",
       "The controller's reply to list_spoke_gws has no results (HTTP status 500)"},
      {"gateway with HTTP 500 and a reason", "get_gateway_info", 500,
       R"({"return": false, "reason": "Internal error"})",
       "The controller's reply to get_gateway_info for spoke-a has no results (HTTP status 500, "
       "reason: 'Internal error')"},
      {"gateway accepted without results", "get_gateway_info", 200, R"({"return": true})",
       "The controller's reply to get_gateway_info for spoke-a has no results (HTTP status 200)"},
      {"gateway reply that is a list", "get_gateway_info", 200, "[]",
       "The controller's reply to get_gateway_info for spoke-a has no results (HTTP status 200)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The answer is tied to one action. In the get_gateway_info cases the listing before it is
    // therefore still answered normally, and the error arises at the first gateway, spoke-a.
    controller_->answerNext(c.status, "application/json", c.body, 1, c.action);
    expectError([&] { get_existing_gw_info(url_, cid_, "admin", "pw", "vpc-1"); }, c.error);
  }
  controller_->answerNext(500, "application/json", "{}", 1, "get_gateway_info");
  expectError([&] { backup_spoke_gw(url_, cid_, "admin", "pw", "spoke-a", tempDir() + "/gw"); },
              "The controller's reply to get_gateway_info for spoke-a has no results (HTTP status "
              "500)");
  // The look-up comes before the folder is made, so a failed one leaves nothing on disk.
  EXPECT_FALSE(fs::exists(tempDir() + "/gw"));
  EXPECT_EQ(out_->text(), "");
}

TEST_F(GatewayBackupTest, BackupWritesBothDescriptionsOnceAsOneLineJson) {
  Json spoke = gatewayRecord("spoke-a", "vpc-1", "transit-a");
  spoke["note"] = "caf\xC3\xA9 \xF0\x9F\x98\x80";  // non-ASCII, one beyond the BMP
  spoke["enable_nat"] = "yes";
  controller_->addGateway(spoke);
  controller_->addGateway(gatewayRecord("spoke-a-hagw", "vpc-1", "transit-a"));
  // Ends in a slash here, while the second run below passes the same folder without it; both must
  // lead to the same file paths.
  const std::string dir = tempDir() + "/backups/vpc-1/gw/";

  backup_spoke_gw(url_, cid_, "admin", "pw", "spoke-a", dir);

  const std::string spokeFile = dir + "spoke-a.txt";
  const std::string hagwFile = dir + "spoke-a-hagw.txt";
  EXPECT_EQ(out_->text(), stamp_ + "Backing up spoke gateway information\n" + stamp_ +
                              "Backup directory " + dir + " doesn't exist, creating.\n" + stamp_ +
                              "Saving spoke gateway backup to " + spokeFile + "\n" + stamp_ +
                              "Saving spoke HA gateway backup to " + hagwFile + "\n");
  const std::string stored = readFile(spokeFile);
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  EXPECT_NE(stored.find(R"("note": "caf\u00e9 \ud83d\ude00")"), std::string::npos) << stored;
  // rfind with position 0 tests the start of the text: the keys must be stored in the order they
  // had in the record, not sorted.
  EXPECT_EQ(stored.rfind(R"({"gw_name": "spoke-a", "vpc_id": "vpc-1", )", 0), 0u) << stored;
  EXPECT_EQ(Json::parse(stored), spoke);
  EXPECT_EQ(Json::parse(readFile(hagwFile)), gatewayRecord("spoke-a-hagw", "vpc-1", "transit-a"));

  // A second run asks again, writes nothing and says so for each file.
  controller_->clearRequests();
  // The controller now describes the same gateways in another VPC, so a backup written over by
  // mistake would differ from `spoke` at the end.
  controller_->replaceState({{"gateways", Json::array({gatewayRecord("spoke-a", "vpc-2", "t"),
                                                       gatewayRecord("spoke-a-hagw", "vpc-2", "t")})}});
  fakes::StdoutCapture out;
  backup_spoke_gw(url_, cid_, "admin", "pw", "spoke-a", dir.substr(0, dir.size() - 1));
  // Both descriptions are fetched even though neither is written, as the look-ups come before the
  // check for existing files.
  EXPECT_EQ(controller_->requests().size(), 2u);
  EXPECT_EQ(out.text(), stamp_ + "Backing up spoke gateway information\n" + stamp_ + "File " +
                            spokeFile + " already exists. Skipping backup.\n" + stamp_ + "File " +
                            hagwFile + " already exists. Skipping backup.\n");
  EXPECT_EQ(Json::parse(readFile(spokeFile)), spoke);
}

TEST_F(GatewayBackupTest, EachFileOfThePairIsJudgedOnItsOwn) {
  controller_->addGateway(gatewayRecord("spoke-a", "vpc-1", "transit-a"));
  controller_->addGateway(gatewayRecord("spoke-a-hagw", "vpc-1", "transit-a"));
  const std::string dir = tempDir() + "/gw";
  fs::create_directories(dir);
  // Only the HA file is there beforehand. The spoke file must still be written, and this one must
  // keep its content. As the folder exists too, the line about creating it is not printed.
  writeFileAtomically(dir + "/spoke-a-hagw.txt", "{\"kept\": true}");

  backup_spoke_gw(url_, cid_, "admin", "pw", "spoke-a", dir);

  EXPECT_EQ(out_->text(), stamp_ + "Backing up spoke gateway information\n" + stamp_ +
                              "Saving spoke gateway backup to " + dir + "/spoke-a.txt\n" + stamp_ +
                              "File " + dir + "/spoke-a-hagw.txt already exists. Skipping backup.\n");
  EXPECT_EQ(readFile(dir + "/spoke-a-hagw.txt"), "{\"kept\": true}");
}

// The name becomes a file name in the folder: one that could lead out of it
// (or be cut short at a NUL) is refused before any request or file.
TEST_F(GatewayBackupTest, ANameThatIsNoFileNameIsRefused) {
  const std::string dir = tempDir() + "/backups/vpc-1/gw";
  // The name with a NUL is built with an explicit length of 3; without it the string would end at
  // the NUL and be a plain "x". "x..y" is refused for its two dots although it has no slash.
  for (const std::string& name :
       std::vector<std::string>{"../../x", "a/b", "x..y", std::string("x\0y", 3)}) {
    // The controller does know gateways by these names, so the refusal must come from the name and
    // not from a failed look-up.
    controller_->addGateway(gatewayRecord(name, "vpc-1", "transit-a"));
    controller_->addGateway(gatewayRecord(name + "-hagw", "vpc-1", "transit-a"));
    controller_->clearRequests();
    try {
      backup_spoke_gw(url_, cid_, "admin", "pw", name, dir);
      ADD_FAILURE() << name;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(" cannot name a backup file: it holds"),
                std::string::npos);
    }
    EXPECT_TRUE(controller_->requests().empty());
  }
  // Not even the outermost folder of the path may have been created.
  EXPECT_FALSE(fs::exists(tempDir() + "/backups"));
  EXPECT_EQ(out_->text(), "");
}

// The spoke's description is available, but both are fetched before the folder or a file is made,
// so a missing HA description cannot leave half a pair behind.
TEST_F(GatewayBackupTest, MissingHaDescriptionWritesNothing) {
  controller_->addGateway(gatewayRecord("spoke-a", "vpc-1", "transit-a"));
  const std::string dir = tempDir() + "/gw";
  expectError([&] { backup_spoke_gw(url_, cid_, "admin", "pw", "spoke-a", dir); },
              "The controller's reply to get_gateway_info for spoke-a-hagw has no results "
              "(HTTP status 200, reason: 'Gateway spoke-a-hagw does not exist.')");
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_EQ(out_->text(), "");
}

}  // namespace
}  // namespace corvane::app
