// rollback's command line and its own controller calls against the stand-in.
#include <gmock/gmock.h>

#include <sstream>

#include "app/rollback.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {
namespace {

using ::testing::ElementsAre;

class RollbackCallsTest : public fakes::StandInBase, public ::testing::Test {
 protected:
  RollbackCallsTest() {
    controller_->setUser("admin", "pw");
    // SNAT starts as "yes", so the "no" checked after the disabling call can only come from that
    // call.
    controller_->addGateway({{"gw_name", "spoke-a"}, {"enable_nat", "yes"}});
    cid_ = controller_->openSession();
  }
  std::vector<std::string> lastForm() const {
    std::vector<std::string> out;
    // Only the newest request counts, so at least one must have been sent. Fields keep their
    // recorded order and repeated names, which lets the tests pin both.
    const auto requests = controller_->requests();
    for (const auto& [k, v] : requests.back().form) out.push_back(k + "=" + v);
    return out;
  }
  // The printed lines without their date and time.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(out_->text());
    // The search starts at index 11 to step over the space between date and time: with a
    // ten-character date that space is at index 10, and the next one ends the time. A line without
    // a later space is kept whole, since npos + 1 wraps to 0.
    for (std::string l; std::getline(in, l);) out.push_back(l.substr(l.find(' ', 11) + 1));
    return out;
  }
  std::string cid_;
};

// The first call names a registered gateway and the second an unknown one. Both print a heading
// and the controller's reply, so the final check covers four lines in order.
TEST_F(RollbackCallsTest, DisableSnatSendsFiveFieldsAndPrintsTheReply) {
  EXPECT_TRUE(disable_single_ip_snat(controller_->v1Url(), cid_, "admin", "pw", "spoke-a"));
  EXPECT_THAT(lastForm(), ElementsAre("CID=" + cid_, "username=admin", "password=pw",
                                      "action=disable_snat", "gateway_name=spoke-a"));
  EXPECT_EQ((*controller_->gateway("spoke-a"))["enable_nat"], "no");
  // A refusal is printed and reported, not thrown.
  EXPECT_FALSE(disable_single_ip_snat(controller_->v1Url(), cid_, "admin", "pw", "spoke-x"));
  EXPECT_THAT(lines(),
              ElementsAre("Disabling SNAT on spoke gateway spoke-a",
                          "{'return': True, 'results': 'SNAT is disabled on spoke-a.'}",
                          "Disabling SNAT on spoke gateway spoke-x",
                          "{'return': False, 'reason': 'Gateway spoke-x does not exist.'}"));
}

// A list becomes one cidr field per entry, while a text goes out as a single field with its commas
// unsplit. An empty list and a null value add no cidr field, yet the request is still sent and
// succeeds.
TEST_F(RollbackCallsTest, CustomRoutesGoOneCidrFieldPerEntry) {
  struct Case {
    const char* name;
    Json cidrs;
    std::vector<std::string> fields;
  } cases[] = {
      {"list", Json::array({"10.1.0.0/16", "10.2.0.0/16"}), {"cidr=10.1.0.0/16", "cidr=10.2.0.0/16"}},
      {"text", "10.1.0.0/16,10.2.0.0/16", {"cidr=10.1.0.0/16,10.2.0.0/16"}},
      {"empty list", Json::array(), {}},
      {"no value", Json(), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(customize_spoke_vpc_routing_table(controller_->v1Url(), cid_, "admin", "pw",
                                                  "spoke-a", c.cidrs));
    std::vector<std::string> want = {"CID=" + cid_, "username=admin", "password=pw",
                                     "action=edit_gateway_custom_routes", "gateway_name=spoke-a"};
    // The cidr fields come after the five fixed ones, in list order.
    want.insert(want.end(), c.fields.begin(), c.fields.end());
    EXPECT_EQ(lastForm(), want);
    // Output of earlier cases is still in front, so the heading is found from the end: the last
    // line is the reply and the one before it the heading.
    EXPECT_EQ(lines().end()[-2], "Customizing spoke VPC route table");
  }
  // The last case sent no cidr field, so the list set by the cases before it has been emptied.
  EXPECT_EQ((*controller_->gateway("spoke-a"))["customized_cidr_list"], Json::array());
}

// The help text is compared as a whole, so a changed option order, default or line wrap fails
// here.
TEST(RollbackCommandLine, HelpUsageErrorsAndTheVpcId) {
  EXPECT_EQ(buildRollbackParser().formatHelp(),
            R"(usage: rollback [-h] [--backupdir BACKUPDIR] --controller-ip CONTROLLER_IP
                --controller-user CONTROLLER_USER
                [--controller-password CONTROLLER_PASSWORD] --profile PROFILE
                --region REGION --vpc VPC

Restore route tables from backup

options:
  -h, --help            show this help message and exit
  --backupdir BACKUPDIR
                        Directory to look for backups in, defaults to backups
  --controller-ip CONTROLLER_IP
                        Controller IP
  --controller-user CONTROLLER_USER
                        Controller user
  --controller-password CONTROLLER_PASSWORD
                        Controller password
  --profile PROFILE     AWS Credentials Profile Name
  --region REGION       Region
  --vpc VPC             Rollback this VPC
)");
  // Holds every required option except --vpc, so a case that adds nothing fails for that option
  // alone.
  const std::vector<std::string> base = {"--controller-ip", "1.2.3.4", "--controller-user", "u",
                                         "--profile",       "p",       "--region",          "r"};
  struct Case {
    const char* name;
    // These words follow the base ones. A second --controller-ip or --region is therefore checked
    // too, although the first value was valid.
    std::vector<std::string> extra;
    int status;
    std::string err;
  } cases[] = {
      {"help", {"-h"}, 0, ""},
      {"missing --vpc", {}, 2, "rollback: error: the following arguments are required: --vpc\n"},
      {"unknown option", {"--vpc", "vpc-1a", "--dry-run"}, 2,
       "rollback: error: unrecognized arguments: --dry-run\n"},
      {"path in --vpc", {"--vpc", "vpc-1/../../etc"}, 2,
       "rollback: error: argument --vpc: not a VPC id (vpc- and hexadecimal digits): "
       "'vpc-1/../../etc'\n"},
      {"upper case --vpc", {"--vpc", "vpc-1A"}, 2,
       "rollback: error: argument --vpc: not a VPC id (vpc- and hexadecimal digits): 'vpc-1A'\n"},
      // The controller address and the region become part of URLs (the
      // login form, the signed requests): nothing may ride along.
      {"path in --controller-ip", {"--vpc", "vpc-1a", "--controller-ip", "1.2.3.4:8443/admin/reset#"}, 2,
       "rollback: error: argument --controller-ip: not a host name or an IPv4 or [IPv6] address with an optional "
       ":port: '1.2.3.4:8443/admin/reset#'\n"},
      {"user in --controller-ip", {"--vpc", "vpc-1a", "--controller-ip", "evil.example@1.2.3.4:8443"}, 2,
       "rollback: error: argument --controller-ip: not a host name or an IPv4 or [IPv6] address with an optional "
       ":port: 'evil.example@1.2.3.4:8443'\n"},
      {"host in --region", {"--vpc", "vpc-1a", "--region", "x@1.2.3.4:8443/"}, 2,
       "rollback: error: argument --region: not a region name (at most 63 lower-case letters, digits and hyphens): "
       "'x@1.2.3.4:8443/'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out, err;
    std::vector<std::string> words = base;
    words.insert(words.end(), c.extra.begin(), c.extra.end());
    try {
      // Each case must end in ProcessExit, for help as well as for errors; a normal return counts
      // as a failure.
      parseRollbackCommandLine(words, {&out, &err, 80});
      ADD_FAILURE() << "accepted";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.status, c.status);
    }
    if (c.status == 2) {
      // A usage error prints the usage text and then its message on the error stream, whereas help
      // goes to the output stream with status 0.
      EXPECT_EQ(err.str(), buildRollbackParser().formatUsage() + c.err);
    } else {
      EXPECT_THAT(out.str(), ::testing::StartsWith("usage: rollback"));
    }
  }
  std::vector<std::string> words = base;
  // An empty password given on the command line is accepted as a value, and leaving out
  // --backupdir yields its default.
  words.insert(words.end(), {"--vpc", "vpc-0a1b", "--controller-password", ""});
  const RollbackOptions o = parseRollbackCommandLine(words);
  EXPECT_EQ(o.backupdir, "backups");
  EXPECT_EQ(o.vpc, "vpc-0a1b");
  EXPECT_EQ(o.controller_password, "");
}

}  // namespace
}  // namespace corvane::app
