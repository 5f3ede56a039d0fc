// getSubnetWithSpokeGw against the controller stand-in over TLS.
#include <gtest/gtest.h>

#include "fakes/controller/controller_test_support.hpp"
#include "lib/quorrel.hpp"

namespace corvane::lib::quorrel {
namespace {

class SpokeSubnetLookup : public fakes::StandInBase, public ::testing::Test {};

// One name in three is unknown to the controller, and it stands in the middle, so the test shows
// that a refusal does not end the loop. The result follows the order of the names given, with
// gw_subnet_cidr handed on as "cidr".
TEST_F(SpokeSubnetLookup, OneGetWithFormBodyPerNameAndRefusalsLeftOut) {
  controller_->addGateway({{"gw_name", "spoke-a"}, {"gw_subnet_cidr", "10.0.1.0/28"}});
  controller_->addGateway({{"gw_name", "spoke-c"}, {"gw_subnet_cidr", "10.0.3.0/28"}});
  const std::string cid = controller_->openSession();
  Json result = getSubnetWithSpokeGw(cid, controller_->v1Url(), {"spoke-a", "spoke-b", "spoke-c"});
  EXPECT_EQ(result, (Json::array({Json{{"gw_name", "spoke-a"}, {"cidr", "10.0.1.0/28"}},
                                  Json{{"gw_name", "spoke-c"}, {"cidr", "10.0.3.0/28"}}})));
  const auto requests = controller_->requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& req : requests) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/v1/api");
    // The parameters travel in the body although the method is GET, so the query string has to
    // stay empty.
    EXPECT_TRUE(req.query.empty());
    EXPECT_EQ(req.formNames(), (std::vector<std::string>{"CID", "action", "gateway_name"}));
    EXPECT_EQ(req.formValue("action"), "get_gateway_info");
  }
  EXPECT_EQ(requests[1].formValue("gateway_name"), "spoke-b");
  // By default a refusal is logged as INFO, with the reply written in Python's dict style.
  EXPECT_EQ(logs_->lines(), (std::vector<std::string>{
                                "INFO:- find subnet with spoke gateway",
                                "INFO:  {'return': False, 'reason': 'Gateway spoke-b does not exist.'}"}));
}

TEST_F(SpokeSubnetLookup, CallersChooseLoggerLevelAndOpeningLine) {
  SpokeSubnetLookupStyle style{"corvane.lib.spoke", log::ERROR, "- look up spoke subnets"};
  // An empty list of names sends no request but still logs the opening line. That line stays at
  // INFO although the style says ERROR: the chosen level applies to the refusals.
  EXPECT_EQ(getSubnetWithSpokeGw(controller_->openSession(), controller_->v1Url(), {}, style), Json::array());
  EXPECT_TRUE(controller_->requests().empty());
  EXPECT_EQ(logs_->lines(), (std::vector<std::string>{"INFO:- look up spoke subnets"}));
  EXPECT_EQ(getSubnetWithSpokeGw(controller_->openSession(), controller_->v1Url(), {"nope"}, style), Json::array());
  EXPECT_EQ(logs_->lines().back(), "ERROR:  {'return': False, 'reason': 'Gateway nope does not exist.'}");
}

// A reply that cannot be parsed is not treated like a refusal: it throws instead of leaving the
// name out, so a broken answer is not mistaken for a missing gateway.
TEST_F(SpokeSubnetLookup, ReplyThatIsNotJsonRaises) {
  controller_->answerNextWithHtml();
  EXPECT_THROW(getSubnetWithSpokeGw(controller_->openSession(), controller_->v1Url(), {"spoke-a"}), Error);
}

}  // namespace
}  // namespace corvane::lib::quorrel
