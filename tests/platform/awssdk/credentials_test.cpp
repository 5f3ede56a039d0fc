// Where credentials come from: the order of the standard chain, named
// profiles, and the instance profile through instance metadata.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "aws_test_support.hpp"
#include "platform/awssdk/credential_chain.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {
namespace {

using fakes::ScriptedTransport;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

// Adds real config and credentials files to the scripted transport and fake clock of AwsTest. The
// files take effect only when a test passes files() to useEnvironment; otherwise HOME points to a
// directory meant not to exist, and no profile is found.
class Credentials_ : public AwsTest {
 protected:
  void SetUp() override {
    AwsTest::SetUp();
    // The process id keeps test processes that run side by side out of each other's files.
    dir = fs::temp_directory_path() / ("corvane-creds-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    write("config", "[default]\nregion = eu-west-1\n[profile ops]\nregion = ap-south-1\n");
    // The profile "empty" exists but has no keys, which lets a test tell a profile without keys
    // from a missing one.
    write("credentials",
          "[default]\naws_access_key_id = PROFILEKEY\naws_secret_access_key = s\n"
          "[ops]\naws_access_key_id = OPSKEY\naws_secret_access_key = s\n[empty]\nregion = x\n");
  }
  void TearDown() override {
    fs::remove_all(dir);
    AwsTest::TearDown();
  }
  void write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
  }
  std::map<std::string, std::string> files() const {
    return {{"AWS_CONFIG_FILE", (dir / "config").string()},
            {"AWS_SHARED_CREDENTIALS_FILE", (dir / "credentials").string()}};
  }
  // An instance with the role "corvane-role" whose keys expire at `expiration`.
  void scriptInstanceProfile(const std::string& keyId, const std::string& expiration) {
    // These are the three steps of a metadata lookup: get a token, ask for the role's name, then
    // read that role's keys. The name in the second reply has to match the end of the third path.
    transport->on("PUT", "/latest/api/token", 200, "IMDSTOKEN");
    transport->on("GET", "/latest/meta-data/iam/security-credentials/", 200, "corvane-role");
    transport->on("GET", "/latest/meta-data/iam/security-credentials/corvane-role", 200,
                  R"({"Code":"Success","AccessKeyId":")" + keyId +
                      R"(","SecretAccessKey":"is","Token":"it","Expiration":")" + expiration +
                      "\"}");
  }
  fs::path dir;
};

// Puts several sources in place at once and identifies the winner by its key id, since each source
// has a key id of its own.
TEST_F(Credentials_, ChainTakesTheFirstSourceThatHasKeys) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    bool withFiles;
    bool instanceProfile;
    std::string keyId;
  };
  std::map<std::string, std::string> envKeys = {{"AWS_ACCESS_KEY_ID", "ENVKEY"},
                                                {"AWS_SECRET_ACCESS_KEY", "envsecret"}};
  // An access key without its secret is passed over as a whole and not completed from another
  // source, so the second row ends at PROFILEKEY. The row with the profile "empty" shows that a
  // profile found without keys does not stop the search.
  const Case cases[] = {
      {"environment before profile and instance", envKeys, true, true, "ENVKEY"},
      {"half the environment's keys do not count",
       {{"AWS_ACCESS_KEY_ID", "ENVKEY"}},
       true,
       true,
       "PROFILEKEY"},
      {"default profile before instance", {}, true, true, "PROFILEKEY"},
      {"AWS_PROFILE picks the profile", {{"AWS_PROFILE", "ops"}}, true, true, "OPSKEY"},
      {"profile without keys falls to the instance",
       {{"AWS_PROFILE", "empty"}},
       true,
       true,
       "INSTANCEKEY"},
      {"instance profile last", {}, false, true, "INSTANCEKEY"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new transport for each row keeps earlier scripts and recorded calls out of it. It has to
    // be made before useEnvironment, which hands the current transport to the AWS context.
    transport = std::make_shared<ScriptedTransport>();
    auto env = c.env;
    // map::merge leaves keys that are already present alone, so a row's own variables win over the
    // file paths.
    if (c.withFiles) env.merge(files());
    useEnvironment(env);
    if (c.instanceProfile) scriptInstanceProfile("INSTANCEKEY", "2026-03-04T11:00:00Z");
    auto session = Session::fromDefaultChain();
    EXPECT_EQ(session->credentialsProvider()->credentials().accessKeyId, c.keyId);
  }
}

// Keys from the environment carry no expiration, which leaves the provider nothing to renew them
// by.
TEST_F(Credentials_, EnvironmentKeysCarryTheirSessionToken) {
  auto c = environmentCredentials(fixedEnvironment(
      {{"AWS_ACCESS_KEY_ID", "A"}, {"AWS_SECRET_ACCESS_KEY", "S"}, {"AWS_SESSION_TOKEN", "T"}}));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->sessionToken, "T");
  EXPECT_FALSE(c->expiration);
}

TEST_F(Credentials_, NoSourceMeansNoCredentials) {
  // The environment holds no keys and no files, so the chain gets as far as instance metadata. Its
  // connection failure must come out as the general message below, not as a transport error.
  transport->on("PUT", "/latest/api/token", [](const http::Request& r) -> http::Response {
    throw http::TransportError(http::TransportError::Kind::Connect, false,
                               "PUT " + r.url + ": could not connect");
  });
  auto session = Session::fromDefaultChain();
  try {
    session->credentialsProvider()->credentials();
    FAIL() << "credentials out of nowhere";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Unable to locate credentials");
  }
}

TEST_F(Credentials_, ExplicitProfilePassesOverTheEnvironment) {
  auto env = files();
  // Complete keys in the environment would win in the default chain; naming a profile has to pass
  // them over.
  env["AWS_ACCESS_KEY_ID"] = "ENVKEY";
  env["AWS_SECRET_ACCESS_KEY"] = "s";
  useEnvironment(env);
  auto session = Session::fromProfile("ops");
  EXPECT_EQ(session->credentialsProvider()->credentials().accessKeyId, "OPSKEY");
  EXPECT_EQ(session->defaultRegion(), "ap-south-1");
  try {
    // The missing profile is reported by fromProfile itself, before credentials are asked for.
    Session::fromProfile("nope");
    FAIL() << "a missing profile was accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "The config profile (nope) could not be found");
  }
}

TEST_F(Credentials_, InstanceProfileUsesTheMetadataTokenAndIsRenewedBeforeExpiry) {
  // The fake clock starts at 05:06:07, so these keys have just under 54 minutes to live.
  scriptInstanceProfile("INSTANCEKEY", "2026-03-04T06:00:00Z");
  auto session = Session::fromDefaultChain();
  EXPECT_EQ(session->credentialsProvider()->credentials().sessionToken, "it");
  // One lookup costs three requests. The counts further down build on that.
  EXPECT_THAT(
      transport->calls(),
      ElementsAre("PUT /latest/api/token", "GET /latest/meta-data/iam/security-credentials/",
                  "GET /latest/meta-data/iam/security-credentials/corvane-role"));
  for (size_t i : {1u, 2u})
    EXPECT_EQ(ScriptedTransport::header(transport->requests()[i], "X-aws-ec2-metadata-token"),
              "IMDSTOKEN");
  // 21600 seconds are six hours, so the metadata token outlives the 50 minutes this test moves the
  // clock.
  EXPECT_EQ(
      ScriptedTransport::header(transport->requests()[0], "X-aws-ec2-metadata-token-ttl-seconds"),
      "21600");
  EXPECT_EQ(transport->requests()[0].url, "http://imds.test/latest/api/token");
  // The timeout has to be short because off EC2 nothing may answer at this address, and the chain
  // would wait for it.
  EXPECT_LE(transport->requests()[0].totalTimeout, std::chrono::milliseconds(2000));

  time->advance(std::chrono::minutes(40));  // 14 minutes left: still good
  session->credentialsProvider()->credentials();
  // The count is still 3, so the cached keys were handed out without a request.
  EXPECT_EQ(transport->requests().size(), 3u);
  time->advance(std::chrono::minutes(10));  // 4 minutes left: renewed, with the same token
  session->credentialsProvider()->credentials();
  // Renewal adds two requests, the role name and its keys, giving 3 + 2 = 5. A third new request
  // would mean that the token had been fetched again too.
  EXPECT_EQ(transport->requests().size(), 5u);
  EXPECT_EQ(ScriptedTransport::header(transport->requests()[4], "X-aws-ec2-metadata-token"),
            "IMDSTOKEN");
}

TEST_F(Credentials_, InstanceProfileCredentialsNestedTooDeepAreRefused) {
  transport->on("PUT", "/latest/api/token", 200, "IMDSTOKEN");
  transport->on("GET", "/latest/meta-data/iam/security-credentials/", 200, "corvane-role");
  // The brackets balance, so this is well-formed JSON and only its depth of 100,000 arrays can be
  // the reason to refuse it. A parser that recursed once per level could exhaust the stack here.
  transport->on("GET", "/latest/meta-data/iam/security-credentials/corvane-role", 200,
                R"({"AccessKeyId": "K", "SecretAccessKey": "S", "Token": )" +
                    std::string(100'000, '[') + std::string(100'000, ']') + "}");
  try {
    // The provider is built directly and not through the chain, so the error checked is the
    // provider's own.
    InstanceProfileCredentialsProvider(
        std::make_shared<InstanceMetadata>(transport, awsEnvironment()))
        .credentials();
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "Instance metadata answered role credentials nested deeper than 512 levels");
  }
}

TEST_F(Credentials_, MetadataWithoutTokenEndpointIsReadPlainly) {
  // A 404 for the token means that the service has no token endpoint. The read then goes ahead
  // without the token header, which is why the header looks empty below.
  transport->on("PUT", "/latest/api/token", 404, "");
  transport->on("GET", "/latest/dynamic/instance-identity/document", 200, "{}");
  InstanceMetadata imds(transport, awsEnvironment());
  EXPECT_EQ(imds.get("/latest/dynamic/instance-identity/document").status, 200);
  EXPECT_THAT(transport->calls(), ElementsAre("PUT /latest/api/token",
                                              "GET /latest/dynamic/instance-identity/document"));
  EXPECT_EQ(ScriptedTransport::header(transport->requests()[1], "X-aws-ec2-metadata-token"), "");
}

TEST_F(Credentials_, ATokenTheServiceForgotIsReplacedOnce) {
  // The replies are used in order: a token, a 401 for the read that used it, a second token, and
  // the repeated read. The caller sees only the last one.
  transport->reply(200, "OLD").reply(401, "").reply(200, "NEW").reply(200, "{}");
  InstanceMetadata imds(transport, awsEnvironment());
  EXPECT_EQ(imds.get("/latest/dynamic/instance-identity/document").body, "{}");
  // An assertion that ends the test, because the lines below index up to request 3.
  ASSERT_EQ(transport->requests().size(), 4u);
  EXPECT_EQ(ScriptedTransport::header(transport->requests()[1], "X-aws-ec2-metadata-token"), "OLD");
  EXPECT_EQ(ScriptedTransport::header(transport->requests()[3], "X-aws-ec2-metadata-token"), "NEW");
}

TEST_F(Credentials_, RefusedTokenIsTheAnswer) {
  // A 403 differs from the 404 above: it is handed back as the result of get, and no read without
  // a token is tried.
  transport->on("PUT", "/latest/api/token", 403, "Forbidden");
  InstanceMetadata imds(transport, awsEnvironment());
  EXPECT_EQ(imds.get("/latest/dynamic/instance-identity/document").status, 403);
  EXPECT_THAT(transport->calls(), ElementsAre("PUT /latest/api/token"));
}

}  // namespace
}  // namespace corvane::aws
