#include "app/single_vpc_flow_settings.hpp"

#include <chrono>
#include <cstdlib>
#include <string>

#include "platform/awssdk/ec2_waiters.hpp"
#include "platform/base/error.hpp"

namespace corvane::app {

void applyFlowTestSettings() {
  const char* name = "CORVANE_TEST_WAITER_DELAY_MS";
  const char* value = std::getenv(name);
  if (!value || !*value) return;
  const std::string text = value;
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
