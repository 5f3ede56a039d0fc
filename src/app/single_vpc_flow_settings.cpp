#include "app/single_vpc_flow_settings.hpp"

#include <chrono>
#include <iostream>
#include <string>

#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/awssdk/endpoints.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {

void applyFlowTestSettings() {
  const char* name = "CORVANE_TEST_WAITER_DELAY_MS";
  const aws::EnvLookup& env = aws::awsEnvironment();
  const std::optional<std::string> value = env(name);
  if (!value) return;
  // Against real AWS a short pause would give up on NAT gateways that are
  // still being made; only a run against an emulator (an EC2 endpoint
  // override) takes the setting. The region does not decide the override.
  if (!aws::resolveEndpoint("ec2", std::string("us-east-1"), env).custom) {
    std::cerr << "WARNING: " << name
              << " is ignored: it applies only with an AWS endpoint override "
                 "(AWS_ENDPOINT_URL or AWS_ENDPOINT_URL_EC2)\n"
              << std::flush;
    return;
  }
  const std::string& text = *value;
  long long ms = -1;
  if (text.find_first_not_of("0123456789") == std::string::npos && text.size() <= 5)
    ms = std::stoll(text);
  if (ms < 0 || ms > 60000)
    throw ValueError(std::string(name) +
                     " must be a whole number of milliseconds from 0 to "
                     "60000, not '" +
                     text + "'");
  aws::setWaiterDelayOverride(std::chrono::milliseconds(ms));
}

}  // namespace corvane::app
