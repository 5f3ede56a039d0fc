// Every request to the controller is bounded in time: a controller that
// accepts the connection and never answers must not hold a migration forever.
// The gateway calls, which the controller answers only once the gateway is
// built or removed, get a generous bound.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>

#include "app/single_vpc_controller.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "fakes/scripted/scripted_transport.hpp"
#include "lib/yorvick.hpp"
#include "lib/zelphard.hpp"
#include "lib/zelphard_http.hpp"

namespace corvane::app {
namespace {

using namespace std::chrono_literals;

// The action of a controller request, from its form body or its query.
std::string requestAction(const http::Request& r) {
  // The body is tried before the query, so an action in a form body wins. When the URL has no '?',
  // find returns npos, npos + 1 wraps to 0 and the whole URL is searched, which does no harm as
  // the check below still applies.
  for (const std::string& fields : {r.body, r.url.substr(r.url.find('?') + 1)}) {
    const std::string::size_type at = fields.find("action=");
    // The name has to open the string or follow '&'. Otherwise a longer field name that ends in
    // action, such as transaction=, would be taken for it.
    if (at == std::string::npos || (at > 0 && fields[at - 1] != '&')) continue;
    // 7 is the length of "action=". For "action=login&username=admin", start is 7 and the next '&'
    // is at 12, so the value is the 5 characters "login". Without a further '&' the count stays
    // huge and substr stops at the end of the string.
    const std::string::size_type start = at + 7;
    return fields.substr(start, fields.find('&', start) - start);
  }
  return "";
}

// A controller that accepts everything, in the reply shapes the callers read.
http::Response acceptingController(const http::Request& r) {
  const std::string action = requestAction(r);
  // The plain success reply serves the actions not named below. An action equals at most one of
  // the names, so at most one of the ifs changes it.
  lib::Json body = {{"return", true}, {"results", "ok"}};
  // A login replaces the whole body because CID stands beside "return"; the other replies change
  // only what is under "results".
  if (action == "login") body = {{"return", true}, {"CID", "session-1"}};
  if (action == "get_api_token") body["results"] = {{"api_token", "token-1"}};
  if (action == "list_spoke_gws") body["results"] = lib::Json::array({"spoke-a"});
  if (action == "get_gateway_info") body["results"] = {{"vpc_id", "vpc-1"}, {"transit_gw_name", "t"}};
  if (action == "get_ctrl_aws_acct_num") body["results"] = "999988887777";
  if (action == "list_accounts") body["results"] = {{"account_list", lib::Json::array()}};
  http::Response response;
  response.status = 200;
  response.body = body.dump();
  return response;
}

class RequestBoundsTest : public fakes::ControllerTestBase, public ::testing::Test {
 protected:
  // The one route matches every request, so no call of the client is left without a reply. The
  // fixture keeps its own shared pointer to the transport because the test reads the recorded
  // requests back from it.
  RequestBoundsTest() : transport_(std::make_shared<fakes::ScriptedTransport>()) {
    transport_->route([](const http::Request&) { return true; }, acceptingController);
    lib::setControllerTransport(transport_);
  }
  std::shared_ptr<fakes::ScriptedTransport> transport_;
};

TEST_F(RequestBoundsTest, EveryControllerRequestHasConnectAndTotalTimeouts) {
  const std::string url = "https://10.9.8.7/v1/api";
  const std::string pw = "pw";
  // Actions listed here must also meet the 10 minute lower bound in the loop below. A new call
  // that waits for a gateway to be built or removed has to be added, or only the general bounds
  // are checked for it.
  const std::set<std::string> gatewayCalls = {"create_spoke_gw", "enable_spoke_ha",
                                              "disable_spoke_ha", "delete_container",
                                              "attach_spoke_to_transit_gw",
                                              "detach_spoke_from_transit_gw"};
  // Each case is one call into the client, which may send several requests. The lambdas that
  // capture by reference use url and pw, which outlive the loop that runs them.
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"v2 login", [] { lib::getCid("10.9.8.7", "admin", "pw"); }},
      {"v1 login", [] { get_tessaro_cid("10.9.8.7", "admin", "pw"); }},
      {"account on-boarding",
       [] {
         lib::AccountSettings s{"acct", "123456789012", "app", "ec2", std::nullopt, std::nullopt};
         lib::CreateTessaroAccount(s, {"10.9.8.7", "cid", false}).execute();
       }},
      {"gateway look-up", [&] { get_existing_gw_info(url, "cid", "admin", pw, "vpc-1"); }},
      {"gateway backup",
       [&] { backup_spoke_gw(url, "cid", "admin", pw, "spoke-a", tempDir() + "/gw"); }},
      {"deploy",
       [&] { create_spoke_gw(url, "cid", "admin", pw, "acct", "gw", "t3.small", "10.0.0.0/24",
                             "vpc-1", "us-east-1", std::nullopt, "off"); }},
      {"ha on", [&] { enable_spoke_ha(url, "cid", "admin", pw, "acct", "gw", "10.0.1.0/24", "1.2.3.4"); }},
      {"ha off", [&] { disable_spoke_ha(url, "cid", "admin", pw, "gw"); }},
      {"snat", [&] { enable_single_ip_snat(url, "cid", "admin", pw, "acct", "gw"); }},
      {"fqdn", [&] { enable_egress_fqdn_discovery(url, "cid", "admin", pw, "gw"); }},
      {"attach", [&] { attach_spoke_to_transit_gw(url, "cid", "admin", pw, "gw", "t"); }},
      {"domain", [&] { attach_spoke_to_domain(url, "cid", "admin", pw, "gw", "d"); }},
      {"detach", [&] { detach_spoke_from_transit_gw(url, "cid", "admin", pw, "gw", "t"); }},
      {"delete", [&] { delete_existing_spoke(url, "cid", "admin", pw, "gw"); }},
  };
  // Collects action names over all cases; an action sent by several cases, such as a repeated
  // login, counts once.
  std::set<std::string> seen;
  for (const Case& c : cases) {
    // The transport keeps adding to one list, so the size before the call marks where the requests
    // of this case begin.
    const size_t first = transport_->requests().size();
    c.call();
    // A call that sent nothing would skip the inner loop and pass unchecked, hence the assertion
    // that at least one request was added.
    ASSERT_GT(transport_->requests().size(), first) << c.name;
    for (size_t i = first; i < transport_->requests().size(); ++i) {
      const http::Request& r = transport_->requests()[i];
      const std::string action = requestAction(r);
      seen.insert(action);
      // Together the three checks give 0 < connect <= total <= 1h, so the total is proven positive
      // without a check of its own. For a gateway call the total has to lie between 10 minutes and
      // 1 hour.
      EXPECT_GT(r.connectTimeout, 0ms) << c.name << " " << action;
      EXPECT_LE(r.connectTimeout, r.totalTimeout) << c.name << " " << action;
      EXPECT_LE(r.totalTimeout, 1h) << c.name << " " << action;
      if (gatewayCalls.count(action)) {
        EXPECT_GE(r.totalTimeout, 10min) << c.name << " " << action;
      }
    }
  }
  // Every action of the controller client was looked at.
  EXPECT_EQ(seen.size(), 16u) << ::testing::PrintToString(seen);
}

}  // namespace
}  // namespace corvane::app
