/*
 * Checks that the public IP is read from a NAT gateway record's first address, and that a record
 * of another shape gives no value instead of an exception.
 */
#include "platform/awssdk/ec2_records.hpp"

#include <gtest/gtest.h>

namespace corvane::aws {
namespace {

using Json = nlohmann::ordered_json;

TEST(NatGatewayPublicIp, TheFirstAddressIfItIsTextElseNone) {
  struct Case {
    const char* name;
    Json record;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"public", Json::parse(R"({"NatGatewayAddresses":[{"PublicIp":"3.3.3.3"},{"PublicIp":"4.4.4.4"}]})"),
       "3.3.3.3"},
      {"empty text stays text", Json::parse(R"({"NatGatewayAddresses":[{"PublicIp":""}]})"), ""},
      {"private: no PublicIp", Json::parse(R"({"NatGatewayAddresses":[{"PrivateIp":"10.0.1.5"}]})"),
       std::nullopt},
      {"PublicIp not text", Json::parse(R"({"NatGatewayAddresses":[{"PublicIp":5}]})"), std::nullopt},
      {"no addresses", Json::parse(R"({"NatGatewayId":"nat-1"})"), std::nullopt},
      {"empty address list", Json::parse(R"({"NatGatewayAddresses":[]})"), std::nullopt},
      {"addresses not a list", Json::parse(R"({"NatGatewayAddresses":{"PublicIp":"3.3.3.3"}})"),
       std::nullopt},
      {"first address not an object", Json::parse(R"({"NatGatewayAddresses":["3.3.3.3"]})"), std::nullopt},
      {"not a record", Json::array({1}), std::nullopt},
      {"no value", Json(nullptr), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(natGatewayPublicIp(c.record), c.expected) << c.name;
}

}  // namespace
}  // namespace corvane::aws
