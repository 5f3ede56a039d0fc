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
      // what DNS and the HTTP library take, though no host name rule allows
      // it, is taken: it cannot change what the URL means
      {"ctrl.example.com.", true},
      {"ctrl.example.com.:8443", true},
      {"my_ctrl.example.com", true},
      {"under_score.example", true},
      {"-bad.example", true},
      {"bad-.example", true},
      {"a..b", true},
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
      {"host name", false},
      {"host\n", false},
      {"host\t", false},
      {"host\x7f", false},
      {"back\\slash.example", false},
      {"per%2ecent.example", false},
      {"a[b.example", false},
      {"a]b.example", false},
      {"my_ctrl.example.com:0", false},
      {"ctrl.example.com.:x", false},
  };
  for (const Row& row : rows) EXPECT_EQ(isHostAndPort(row.text), row.taken) << "'" << row.text << "'";
  // Label and name lengths are for DNS to judge.
  EXPECT_TRUE(isHostAndPort(std::string(64, 'a') + ".example"));
  EXPECT_TRUE(isHostAndPort(std::string(63, 'a') + ".example"));
}

TEST(HostNames, RegionIsOneLabelOfLowerCaseLettersDigitsAndHyphens) {
  for (const char* taken : {"us-east-1", "eu-central-2", "ap-southeast-4", "cn-north-1"})
    EXPECT_TRUE(isRegionName(taken)) << taken;
  for (const char* refused : {"", "x@127.0.0.1:8443/", "US-EAST-1", "us-east-1.", "us east 1", "us-east-1/",
                              "us_east_1"})
    EXPECT_FALSE(isRegionName(refused)) << "'" << refused << "'";
  // One label of the endpoint's host name: at most 63 characters.
  EXPECT_TRUE(isRegionName(std::string(63, 'a')));
  EXPECT_FALSE(isRegionName(std::string(64, 'a')));
  EXPECT_FALSE(isRegionName(std::string(300, 'a')));
}

}  // namespace
}  // namespace corvane::net
