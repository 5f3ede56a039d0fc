// The forms of a controller address and of a region name: each is taken
// whole or refused, so nothing else can reach the URL it becomes part of.
#include <gtest/gtest.h>

#include "platform/net/host_names.hpp"

namespace corvane::net {
namespace {

TEST(HostNames, ControllerAddressIsAHostAndAnOptionalPortOnly) {
  struct Row {
    const char* text;
    bool taken;
  };
  const Row rows[] = {
      {"10.1.2.3", true},
      {"127.0.0.1:8443", true},
      {"controller.example.com", true},
      {"ctrl-1.corp:443", true},
      {"localhost", true},
      {"[fd00::1]", true},
      {"[::1]:8443", true},
      // a path, a fragment, a query or a user would change where the
      // request (and the login form) goes
      {"127.0.0.1:8443/admin/reset#", false},
      {"evil.example@127.0.0.1:8443", false},
      {"10.1.2.3/v1?x=1", false},
      {"10.1.2.3?x", false},
      {"https://10.1.2.3", false},
      {"", false},
      {"10.1.2.3:", false},
      {"10.1.2.3:0", false},
      {"10.1.2.3:65536", false},
      {"10.1.2.3:08", false},
      {"10.1.2.3:80:80", false},
      {"fd00::1", false},  // an IPv6 address needs its brackets in a URL
      {"[fd00::1", false},
      {"[10.1.2.3]", false},
      {"[fd00::1]x", false},
      {"-bad.example", false},
      {"bad-.example", false},
      {"a..b", false},
      {"a.b.", false},
      {"under_score.example", false},
      {"host name", false},
      {"host\n", false},
  };
  for (const Row& row : rows) EXPECT_EQ(isHostAndPort(row.text), row.taken) << "'" << row.text << "'";
  EXPECT_FALSE(isHostAndPort(std::string(64, 'a') + ".example"));
  EXPECT_TRUE(isHostAndPort(std::string(63, 'a') + ".example"));
}

TEST(HostNames, RegionIsLowerCaseLettersDigitsAndHyphens) {
  for (const char* taken : {"us-east-1", "eu-central-2", "ap-southeast-4", "cn-north-1"})
    EXPECT_TRUE(isRegionName(taken)) << taken;
  for (const char* refused : {"", "x@127.0.0.1:8443/", "US-EAST-1", "us-east-1.", "us east 1", "us-east-1/",
                              "us_east_1"})
    EXPECT_FALSE(isRegionName(refused)) << "'" << refused << "'";
}

}  // namespace
}  // namespace corvane::net
