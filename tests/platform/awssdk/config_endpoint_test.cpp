/*
 * Checks how AWS settings are resolved from plain text and a fixed map of variables, without
 * touching the disk, the network or the real environment. The first tests parse the two shared
 * files into one SharedConfig and look up profiles and the region in it. The last one turns a
 * service, an optional region and the variables into a URL together with the region and name to
 * sign with.
 */
#include <gtest/gtest.h>

#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/endpoints.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {
namespace {

// Sections here carry the "profile " prefix, except for the default one. The indented line under
// "s3 =" and the sso-session section are there to show what must not become a profile key or a
// profile.
const char* kConfig = R"(# shared config
[default]
region = eu-west-1
output = json

[profile ops]
region = ap-south-1
aws_access_key_id = CONFIGKEY
aws_secret_access_key = configsecret
s3 =
  addressing_style = path

[sso-session corp]
region = us-west-2
)";

// Sections here are bare names, so [ops] must meet [profile ops] of the other file. Its keys
// differ from the ones there, which shows which file won.
const char* kCredentials = R"([default]
aws_access_key_id = DEFAULTKEY
aws_secret_access_key = defaultsecret

[ops]
aws_access_key_id = OPSKEY
aws_secret_access_key = opssecret
aws_session_token = opstoken
; a comment
)";

TEST(SharedConfig, ProfilesMergeBothFilesCredentialsFileWinning) {
  SharedConfig c = SharedConfig::parse(kConfig, kCredentials);
  auto ops = c.profile("ops");
  ASSERT_TRUE(ops);
  // Both files give ops an access key and the credentials file's is kept. The region stands only
  // in the config file and survives the merge, so merging works key by key and does not replace
  // the whole section.
  EXPECT_EQ(ops->at("aws_access_key_id"), "OPSKEY");
  EXPECT_EQ(ops->at("aws_session_token"), "opstoken");
  EXPECT_EQ(ops->at("region"), "ap-south-1");
  // An indented setting belongs to the s3 value above it and must not surface as a key of the
  // profile.
  EXPECT_EQ(ops->count("addressing_style"), 0u);
  EXPECT_EQ(c.profile("default")->at("region"), "eu-west-1");
  EXPECT_FALSE(c.profile("corp"));  // an sso-session section is no profile
  EXPECT_FALSE(c.profile("missing"));
}

TEST(SharedConfig, RegionComesFromEnvironmentBeforeTheProfile) {
  SharedConfig c = SharedConfig::parse(kConfig, kCredentials);
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string profile;
    std::optional<std::string> region;
  };
  // Each row removes the source that won before it, so the order is proved step by step. An empty
  // AWS_REGION is passed over and the default profile's eu-west-1 is found; an unknown profile
  // yields no region and no error.
  const Case cases[] = {
      {"AWS_REGION first",
       {{"AWS_REGION", "us-east-2"}, {"AWS_DEFAULT_REGION", "us-west-1"}},
       "ops",
       "us-east-2"},
      {"then AWS_DEFAULT_REGION", {{"AWS_DEFAULT_REGION", "us-west-1"}}, "ops", "us-west-1"},
      {"then the profile", {}, "ops", "ap-south-1"},
      {"empty variable is unset", {{"AWS_REGION", ""}}, "default", "eu-west-1"},
      {"none", {}, "missing", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(configuredRegion(fixedEnvironment(k.env), c, k.profile), k.region);
  }
  EXPECT_EQ(activeProfileName(fixedEnvironment({{"AWS_PROFILE", "ops"}})), "ops");
  EXPECT_EQ(activeProfileName(fixedEnvironment({})), "default");
}

TEST(Endpoints, OverridesAndDefaults) {
  struct Case {
    const char* name;
    std::string service;
    std::optional<std::string> region;
    std::map<std::string, std::string> env;
    std::string url, signingRegion, signingName;
    bool custom;
  };
  const Case cases[] = {
      {"ec2 default",
       "ec2",
       "eu-west-1",
       {},
       "https://ec2.eu-west-1.amazonaws.com",
       "eu-west-1",
       "ec2",
       false},
      {"cloudwatch signs as monitoring",
       "cloudwatch",
       "us-east-1",
       {},
       "https://monitoring.us-east-1.amazonaws.com",
       "us-east-1",
       "monitoring",
       false},
      {"sts regional",
       "sts",
       "eu-central-1",
       {},
       "https://sts.eu-central-1.amazonaws.com",
       "eu-central-1",
       "sts",
       false},
      {"sts without region is global",
       "sts",
       std::nullopt,
       {},
       "https://sts.amazonaws.com",
       "us-east-1",
       "sts",
       false},
      {"s3 without region",
       "s3",
       std::nullopt,
       {},
       "https://s3.us-east-1.amazonaws.com",
       "us-east-1",
       "s3",
       false},
      {"china partition",
       "ec2",
       "cn-north-1",
       {},
       "https://ec2.cn-north-1.amazonaws.com.cn",
       "cn-north-1",
       "ec2",
       false},
      {"one endpoint for all",
       "s3",
       "eu-west-1",
       {{"AWS_ENDPOINT_URL", "http://127.0.0.1:5000/"}},
       "http://127.0.0.1:5000",
       "eu-west-1",
       "s3",
       true},
      {"service endpoint wins",
       "sts",
       "eu-west-1",
       {{"AWS_ENDPOINT_URL", "http://all:1"}, {"AWS_ENDPOINT_URL_STS", "http://sts.local:2"}},
       "http://sts.local:2",
       "eu-west-1",
       "sts",
       true},
      {"other service's endpoint ignored",
       "ec2",
       "eu-west-1",
       {{"AWS_ENDPOINT_URL_S3", "http://s3.local"}},
       "https://ec2.eu-west-1.amazonaws.com",
       "eu-west-1",
       "ec2",
       false},
      {"cloudwatch endpoint",
       "cloudwatch",
       "eu-west-1",
       {{"AWS_ENDPOINT_URL_CLOUDWATCH", "http://cw.local"}},
       "http://cw.local",
       "eu-west-1",
       "monitoring",
       true},
      {"ec2 endpoint",
       "ec2",
       "eu-west-1",
       {{"AWS_ENDPOINT_URL_EC2", "http://ec2.local"}},
       "http://ec2.local",
       "eu-west-1",
       "ec2",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceEndpoint e = resolveEndpoint(c.service, c.region, fixedEnvironment(c.env));
    EXPECT_EQ(e.url, c.url);
    EXPECT_EQ(e.region, c.signingRegion);
    EXPECT_EQ(e.signingName, c.signingName);
    EXPECT_EQ(e.custom, c.custom);
  }
  // Unlike sts and s3, ec2 has nothing to fall back on without a region. A service the resolver
  // does not know is refused even when a region is given.
  EXPECT_THROW(resolveEndpoint("ec2", std::nullopt, fixedEnvironment({})), ValueError);
  EXPECT_THROW(resolveEndpoint("lambda", "eu-west-1", fixedEnvironment({})), ValueError);
}

}  // namespace
}  // namespace corvane::aws
