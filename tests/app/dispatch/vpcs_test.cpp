// Multi-account configurations: the main log is placed from the first VPC of
// the configuration as written, then --vpcs narrows the configuration that
// the handler receives.
#include <gmock/gmock.h>

#include <filesystem>

#include "app/dispatch/dispatch_fixture.hpp"
#include "core/config.hpp"

namespace corvane::app::test {
namespace {

namespace fs = std::filesystem;

// Account 012345678901 with vpc-a1, vpc-a2, vpc-a3 in one region; account
// 4321 with an empty region and vpc-b2 in a second one.
std::string accountsYaml() {
  // The first account id is quoted to keep its leading zero, while 4321 is left as a number, so
  // both kinds of id are covered. The raw string begins right after the parenthesis, without an
  // empty first line.
  return R"(id: fennimar
terraform: {terraform_output: tfout, tf_cloud: null, module_name: m, terraform_version: '1.5',
            tessaro_provider: p, aws_provider: a}
tessaro: {controller_ip: 10.1.2.3, tf_controller_access: {username: admin},
          ctrl_role_app: ctrl-app, ctrl_role_ec2: ctrl-ec2, gateway_role_app: gw-app, gateway_role_ec2: gw-ec2}
aws: {s3: {name: backup-bucket, role_name: s3-role, account: '012345678901', region: us-east-1}}
config: {natgw_backup_dir: natgw, import_resources: false}
account_info:
  - account_id: '012345678901'
    role_name: role-a
    account_name: acct-a
    regions:
      - region: us-east-1
        vpcs:
          - {vpc_id: vpc-a1, spoke_gw_size: null, spoke_gw_name: spoke-a1}
          - {vpc_id: vpc-a2, spoke_gw_size: c5.large, spoke_gw_name: spoke-a2}
          - {vpc_id: vpc-a3, spoke_gw_size: null, spoke_gw_name: spoke-a3}
  - account_id: 4321
    role_name: role-b
    account_name: acct-b
    regions:
      - {region: eu-west-1, vpcs: []}
      - region: eu-central-1
        vpcs:
          - {vpc_id: vpc-b2, spoke_gw_size: c5.xlarge, spoke_gw_name: spoke-b2}
)";
}

std::vector<std::string> vpcIds(const Json& config) {
  std::vector<std::string> ids;
  // Goes through accounts, regions and VPCs in the order of the configuration; a region with an
  // empty list adds nothing.
  for (const Json& account : config["account_info"])
    for (const Json& region : account["regions"])
      for (const Json& vpc : region["vpcs"]) ids.push_back(vpc["vpc_id"].get<std::string>());
  return ids;
}

class VpcsTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    write("multi.yaml", accountsYaml());
  }
};

TEST_F(VpcsTest, NarrowsAfterPlacingLogsFromTheFirstVpcAsWritten) {
  // vpc-a1, whose settings place the logs, is not among the named VPCs.
  ASSERT_EQ(run({"--yaml_file", "multi.yaml", "--vpcs", "vpc-a3,vpc-a2", "--vpcs", "4321:vpc-b2"}), 0);
  // Asserted first because the next line takes element 0, which does not exist if the handler was
  // not called.
  ASSERT_EQ(calls().size(), 1u);
  const Call& call = calls()[0];
  EXPECT_EQ(call.operation, "execute");
  EXPECT_TRUE(call.mainLogPlaced);
  // The ids were given as vpc-a3, vpc-a2 and arrive in the order of the configuration. The two
  // --vpcs options add up, and 4321:vpc-b2 matches although the account id is a number in the
  // file.
  EXPECT_THAT(vpcIds(call.config), ::testing::ElementsAre("vpc-a2", "vpc-a3", "vpc-b2"));
  // The region that was empty from the start is kept, not dropped with its list.
  EXPECT_EQ(call.config["account_info"][1]["regions"][0]["vpcs"], Json::array());

  Json expected = core::config::load_from_yaml("multi.yaml");
  // Index 0 is vpc-a1, the one VPC not named. Taking it out of a newly loaded copy gives the whole
  // expected configuration, the account of vpc-b2 staying as it was.
  expected["account_info"][0]["regions"][0]["vpcs"].erase(0);
  EXPECT_EQ(call.config, expected) << "nothing but the VPC lists changes";
  EXPECT_NE(testing::slurp("tfout/log/corvane.log").find("corvane --yaml_file multi.yaml --vpcs"),
            std::string::npos);
}

TEST_F(VpcsTest, WithoutVpcsEveryVpcStays) {
  ASSERT_EQ(run({"--yaml_file", "multi.yaml", "--clear_s3"}), 0);
  EXPECT_THAT(operations(), ::testing::ElementsAre("clear_s3", "execute"));
  // Both operations get the full configuration, so clear_s3 does not change what execute receives.
  for (const Call& call : calls()) EXPECT_EQ(call.config, core::config::load_from_yaml("multi.yaml"));
}

TEST_F(VpcsTest, UnknownVpcEndsTheRunBeforeTheBannerAndTheHandler) {
  // vpc-a2 exists, vpc-zz does not, and vpc-b2 exists only under account 4321, so 1:vpc-b2 fails
  // on the account. One unknown name is enough to stop the run, even beside a valid one.
  EXPECT_EQ(run({"--yaml_file", "multi.yaml", "--vpcs", "vpc-a2,vpc-zz", "--vpcs", "1:vpc-b2"}), 1);
  EXPECT_TRUE(calls().empty());
  // All unknown names of both options are gathered in one message, in the order given and with
  // their account prefix.
  const std::string line = "**Error** Cannot find the following VPC(s) in YAML: ['vpc-zz', '1:vpc-b2']\n";
  EXPECT_EQ(console(), line);
  // The log is already placed when the names are checked, so the error is in it as well as on the
  // console. Comparing the whole file shows that no banner came before.
  EXPECT_EQ(testing::slurp("tfout/log/corvane.log"), std::string(testing::kStamp) + " " + line);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(VpcsTest, PerVpcConfigurationIgnoresVpcs) {
  write("run.yaml", kProbeYaml);
  // The same name ends a multi-account run with status 1; here it is not looked up and the handler
  // gets the configuration unchanged.
  ASSERT_EQ(run({"--yaml_file", "run.yaml", "--vpcs", "vpc-zz"}), 0);
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0].config, core::config::load_from_yaml("run.yaml"));
}

}  // namespace
}  // namespace corvane::app::test
