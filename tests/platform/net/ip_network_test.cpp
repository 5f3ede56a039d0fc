// Strict parsing, canonical text, address range and containment of IP
// networks.
#include "platform/net/ip_network.hpp"

#include <gtest/gtest.h>

#include "platform/base/error.hpp"

namespace corvane::net {
namespace {

TEST(IpNetwork, ParsesToCanonicalTextAndRange) {
  struct Case {
    const char* in;
    int version;
    const char* text;
    const char* first;
    const char* last;
  };
  const Case cases[] = {
      {"10.0.0.0/8", 4, "10.0.0.0/8", "10.0.0.0", "10.255.255.255"},
      {"0.0.0.0/0", 4, "0.0.0.0/0", "0.0.0.0", "255.255.255.255"},
      {"192.168.1.7", 4, "192.168.1.7/32", "192.168.1.7", "192.168.1.7"},
      {"172.16.0.0/12", 4, "172.16.0.0/12", "172.16.0.0", "172.31.255.255"},
      {"fd00:0:0::/8", 6, "fd00::/8", "fd00::", "fdff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"::/0", 6, "::/0", "::", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
      {"2001:DB8:0:1:0:0:0:0/64", 6, "2001:db8:0:1::/64", "2001:db8:0:1::", "2001:db8:0:1:ffff:ffff:ffff:ffff"},
      // One zero group is written out, not compressed; the first of two
      // equal runs is the one compressed.
      {"2001:db8:0:1:1:1:1:1", 6, "2001:db8:0:1:1:1:1:1/128", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},
      {"1:0:0:2:0:0:3:4", 6, "1::2:0:0:3:4/128", "1::2:0:0:3:4", "1::2:0:0:3:4"},
      {"::1", 6, "::1/128", "::1", "::1"},
      {"::ffff:10.0.0.1", 6, "::ffff:10.0.0.1/128", "::ffff:10.0.0.1", "::ffff:10.0.0.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    const auto n = IpNetwork::parse(c.in);
    EXPECT_EQ(n.version(), c.version);
    EXPECT_EQ(n.text(), c.text);
    EXPECT_EQ(n.firstAddressText(), c.first);
    EXPECT_EQ(n.lastAddressText(), c.last);
  }
}

// Both entry points must agree on a refusal: tryParse gives a result that tests false, and parse
// throws with the input quoted unchanged, blanks and line feed included.
TEST(IpNetwork, RefusesAnythingButAStrictNetwork) {
  const char* bad[] = {
      "10.0.0.1/8",      // host bits
      " 10.0.0.0/8",     // blanks are not trimmed
      "10.0.0.0/8\n",
      "010.0.0.0/8",     // leading zero in an octet
      "10.0.0.0/33",
      "10.0.0.0/",
      "10.0.0.0/-1",
      "10.0.0.0/8/8",
      "10.0.0/8",
      "fd00::1/8",
      "fe80::1%eth0",
      "pl-63a5400a",
      "",
      "0x0a.0.0.0/8",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IpNetwork::tryParse(text));
    try {
      IpNetwork::parse(text);
      // Reached only when parse returns normally. Without it an accepted text would pass
      // unnoticed, since the other check sits in the handler.
      ADD_FAILURE() << "accepted";
    } catch (const ValueError& e) {
      EXPECT_EQ(e.what(), "'" + std::string(text) + "' does not appear to be an IPv4 or IPv6 network");
    }
  }
}

TEST(IpNetwork, ContainmentByAddressRange) {
  struct Case {
    const char* a;
    const char* b;
    bool within;
  };
  const Case cases[] = {
      {"10.1.0.0/16", "10.0.0.0/8", true},
      {"10.0.0.0/8", "10.0.0.0/8", true},        // equal networks
      {"10.0.0.0/7", "10.0.0.0/8", false},       // larger than b
      {"10.0.0.0/9", "10.1.0.0/16", false},
      {"172.32.0.0/16", "172.16.0.0/12", false},
      {"192.168.3.4", "0.0.0.0/0", true},
      {"fd00::/16", "fd00::/8", true},
      {"::/0", "fd00::/8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " in " + c.b);
    EXPECT_EQ(IpNetwork::parse(c.a).subnetOf(IpNetwork::parse(c.b)), c.within);
  }
}

TEST(IpNetwork, MixedVersionsAreAnError) {
  try {
    IpNetwork::parse("10.1.0.0/16").subnetOf(IpNetwork::parse("fd00::/8"));
    ADD_FAILURE() << "no error";
  } catch (const ValueError& e) {
    // Both sides are character pointers, so EXPECT_EQ would compare addresses here; the text names
    // the operands in call order.
    EXPECT_STREQ(e.what(), "10.1.0.0/16 and fd00::/8 are not of the same version");
  }
}

}  // namespace
}  // namespace corvane::net
