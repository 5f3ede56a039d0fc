#pragma once
// The spoke library against the controller stand-in over TLS: a session, an
// access account, the controller address in Globals, and helpers to read
// what was sent and logged.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Globals.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "lib/quorrel.hpp"

namespace corvane::lib::spoke::testing {

using Json = lib::Json;

class SpokeTest : public fakes::StandInBase, public ::testing::Test {
 protected:
  // StandInBase is the first base, so controller_ is ready when this body runs. The Globals are
  // overwritten for each test, since gtest builds a new fixture every time.
  SpokeTest() {
    controller_->addAccount({{"account_name", "acct"}});
    core::Globals::controller_ip = controller_->address();
    core::Globals::CID = controller_->openSession();
  }

  std::string url() const { return controller_->v2Url(); }
  const std::string& cid() const { return core::Globals::CID; }

  // A primary (and HA gateways) already on the stand-in.
  void addPrimary(const std::string& name, const std::string& vpc, const std::string& cidr,
                  const std::string& size = "t3.small") {
    // A primary names itself in primary_gw_name, while addHa puts another gateway's name there.
    // The subnet id is derived: "gw1" gets "subnet-gw1".
    controller_->addGateway({{"gw_name", name}, {"vpc_id", vpc}, {"vpc_size", size},
                             {"gw_subnet_cidr", cidr}, {"gw_subnet_id", "subnet-" + name},
                             {"private_ip", "10.9.9.9"}, {"public_ip", "203.0.113.9"},
                             {"primary_gw_name", name}, {"enable_nat", "no"},
                             {"transit_gw_name", nullptr}});
  }
  void addHa(const std::string& name, const std::string& primary, const std::string& vpc,
             const std::string& cidr) {
    controller_->addGateway({{"gw_name", name}, {"vpc_id", vpc}, {"vpc_size", "t3.small"},
                             {"gw_subnet_cidr", cidr}, {"gw_subnet_id", "subnet-" + name},
                             {"private_ip", "10.9.9.8"}, {"public_ip", "203.0.113.8"},
                             {"primary_gw_name", primary}, {"enable_nat", "no"},
                             {"transit_gw_name", nullptr}});
  }

  // The actions sent, in order.
  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& r : controller_->requests()) out.push_back(r.action());
    return out;
  }

  // Log lines without the operation banners.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // Drops lines that start with "WARNING:" unless they also contain "**Alert**", so "WARNING:
    // **Alert** x" stays and "WARNING: x" goes.
    for (const auto& l : logs_->lines())
      if (l.rfind("WARNING:", 0) != 0 || l.find("**Alert**") != std::string::npos) out.push_back(l);
    return out;
  }

  static std::shared_ptr<quorrel::NatGwInfo> record(const std::string& id, const std::string& cidr,
                                                    Json size = nullptr) {
    // The subnet id follows from the id: "nat-1" gives "subnet-nat-1". The address list is empty,
    // so the record has no public IP.
    auto info = std::make_shared<quorrel::NatGwInfo>(
        Json{{"NatGatewayId", id}, {"SubnetId", "subnet-" + id}, {"NatGatewayAddresses", Json::array()}});
    info->subnet_cidr = cidr;
    info->plumetta = size;
    return info;
  }
};

}  // namespace corvane::lib::spoke::testing
