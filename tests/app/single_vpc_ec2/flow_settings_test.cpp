// The test setting of the single-VPC flow that shortens the NAT gateway
// waiters: it must never shorten them against real AWS.
#include <gmock/gmock.h>

#include <iostream>
#include <sstream>

#include "app/single_vpc_flow_settings.hpp"
#include "ec2_ops_fixture.hpp"
#include "platform/awssdk/ec2_waiters.hpp"

namespace corvane::app::testing {
namespace {

using namespace std::chrono_literals;

// What std::cerr receives while it lives.
class StderrCapture {
 public:
  StderrCapture() : saved_(std::cerr.rdbuf(buffer_.rdbuf())) {}
  // Runs before buffer_ is destroyed, so std::cerr never points to a buffer that is gone.
  ~StderrCapture() { std::cerr.rdbuf(saved_); }
  std::string text() const { return buffer_.str(); }

 private:
  // Declared before saved_, whose initialiser already uses this buffer.
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

using WaiterDelaySetting = Ec2OpsTest;

TEST_F(WaiterDelaySetting, CountsOnlyWithAnEndpointOverride) {
  const std::string warning =
      "WARNING: CORVANE_TEST_WAITER_DELAY_MS is ignored: it applies only with an AWS endpoint "
      "override (AWS_ENDPOINT_URL or AWS_ENDPOINT_URL_EC2)\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::chrono::milliseconds pause;  // between the two polls of the waiter
    std::string err;
  };
  // Without an endpoint the setting has no effect: "0" still gives the usual 15000 ms and a
  // warning. With either endpoint variable "7" gives 7 ms, silently.
  const Case cases[] = {
      {"real AWS", {{"CORVANE_TEST_WAITER_DELAY_MS", "0"}}, 15000ms, warning},
      {"endpoint override",
       {{"CORVANE_TEST_WAITER_DELAY_MS", "7"}, {"AWS_ENDPOINT_URL", "http://127.0.0.1:9"}},
       7ms,
       ""},
      {"EC2 endpoint override",
       {{"CORVANE_TEST_WAITER_DELAY_MS", "7"}, {"AWS_ENDPOINT_URL_EC2", "http://127.0.0.1:9"}},
       7ms,
       ""},
      {"not set", {}, 15000ms, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The override outlives a case, so the 7 ms of one would otherwise leak into the next, such as
    // "not set".
    aws::setWaiterDelayOverride(std::nullopt);
    std::map<std::string, std::string> env = c.env;
    env["AWS_ACCESS_KEY_ID"] = "AKID";
    env["AWS_SECRET_ACCESS_KEY"] = "secret";
    aws::setAwsContext({transport_, aws::fixedEnvironment(env)});
    StderrCapture err;
    applyFlowTestSettings();
    EXPECT_EQ(err.text(), c.err);

    const std::string available = natGatewayItem("nat-1", "subnet-1", "198.51.100.1");
    std::string pending = available;
    // 9 is the length of "available", which occurs in this item only as its state.
    pending.replace(pending.find("available"), 9, "pending");
    // One pending answer, then an available one: the waiter polls twice and so sleeps exactly
    // once.
    transport_->reply(200, describeNatGatewaysReply(pending));
    transport_->reply(200, describeNatGatewaysReply(available));
    const size_t before = time_->sleeps().size();
    client_->waitNatGatewayAvailable(Json{{"NatGatewayIds", Json::array({"nat-1"})}});
    // Sleeps add up over the cases, hence the count relative to before. A fatal check, since
    // back() below needs an entry.
    ASSERT_EQ(time_->sleeps().size(), before + 1);
    EXPECT_EQ(time_->sleeps().back(), c.pause);
  }
}

}  // namespace
}  // namespace corvane::app::testing
