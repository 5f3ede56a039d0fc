// moto started with INITIAL_NO_AUTH_ACTION_COUNT checks every request's
// signature against its IAM users and roles once the first requests (our
// IAM set-up) are done: our signatures must pass and a wrong secret must be
// refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>

#include "fakes/moto/moto_server.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/query_service_caller.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {
namespace {

using fakes::MotoServer;
namespace fs = std::filesystem;

// Allows every action on every resource, so a refusal in these tests comes from the signature and
// not from missing permissions.
const char* kAllowAll =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Action":"*","Resource":"*"}]})";
// A role needs a trust policy besides its permissions; this one lets any AWS principal assume it.
const char* kTrustAll =
    R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow","Principal":{"AWS":"*"},"Action":"sts:AssumeRole"}]})";

// Returns the text of the first element with this name at any depth, or an empty string if there
// is none. The first test therefore asserts that the key id is not empty before it uses the keys.
std::string xmlValue(const std::string& xml, const char* name) {
  pugi::xml_document doc;
  doc.load_buffer(xml.data(), xml.size());
  return doc.find_node([name](pugi::xml_node n) { return std::string(n.name()) == name; })
      .child_value();
}

// Shares one server and one user's keys among the tests of the suite, because the unchecked set-up
// requests are available only once per server. Tests take the keys through userSession, which lets
// them swap the secret.
class MotoSignatures : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The count has to equal the number of IAM calls below. A sixth call would be checked against
    // keys moto does not know, and with fewer calls the first test requests would go unchecked.
    moto =
        new MotoServer(std::map<std::string, std::string>{{"INITIAL_NO_AUTH_ACTION_COUNT", "5"}});
    // Must come before awsTransport() is called below, so that the transport belongs to this
    // context.
    setAwsContext({nullptr, fixedEnvironment(moto->awsEnvironment())});
    // The five requests moto lets through unchecked: a user allowed
    // everything, its keys, and a role allowed everything.
    QueryServiceCaller iam(
        "iam", ServiceEndpoint{moto->endpoint(), "us-east-1", "iam", true}, "2010-05-08",
        std::make_shared<StaticCredentialsProvider>(Credentials{"x", "x", "", std::nullopt}),
        awsTransport());
    iam.call("CreateUser", {{"UserName", "corvane"}}, false);
    iam.call("PutUserPolicy",
             {{"UserName", "corvane"}, {"PolicyName", "all"}, {"PolicyDocument", kAllowAll}},
             false);
    // The reply is kept because IAM shows the secret key only when the key is created.
    std::string keys = iam.call("CreateAccessKey", {{"UserName", "corvane"}}, false).body;
    iam.call("CreateRole", {{"RoleName", "corvane"}, {"AssumeRolePolicyDocument", kTrustAll}},
             false);
    iam.call("PutRolePolicy",
             {{"RoleName", "corvane"}, {"PolicyName", "all"}, {"PolicyDocument", kAllowAll}},
             false);
    userKeys = new Credentials{xmlValue(keys, "AccessKeyId"), xmlValue(keys, "SecretAccessKey"), "",
                               std::nullopt};
  }
  static void TearDownTestSuite() {
    delete moto;
    delete userKeys;
    resetProcessState();
  }
  // Gives each test a newly installed context that points at the shared server.
  void SetUp() override { setAwsContext({nullptr, fixedEnvironment(moto->awsEnvironment())}); }

  // Pairs the real access key id with the given secret. With a wrong secret moto still finds the
  // user, so what fails is the signature and not the lookup of the key.
  static std::shared_ptr<Session> userSession(const std::string& secret) {
    return Session::fromCredentials(Credentials{userKeys->accessKeyId, secret, "", std::nullopt});
  }

  static MotoServer* moto;
  static Credentials* userKeys;
};
MotoServer* MotoSignatures::moto = nullptr;
Credentials* MotoSignatures::userKeys = nullptr;

TEST_F(MotoSignatures, AssumeRoleThenSignedCallsWithTheRolesKeys) {
  ASSERT_FALSE(userKeys->accessKeyId.empty());
  // The user's keys sign only AssumeRole; everything after it is signed with the temporary keys in
  // rc or the role's own clients.
  auto role = userSession(userKeys->secretAccessKey)
                  ->assumeRole("arn:aws:iam::123456789012:role/corvane", "TessaroCorvane");
  Credentials rc = role->credentialsProvider()->credentials();

  // bucket creation is no operation of our S3 client: a signed request of its own
  http::Request create;
  create.method = "PUT";
  create.url = moto->endpoint() + "/signed-bucket";
  SigningOptions opt{"us-east-1", "s3", clock().now(), false, false, true, false};
  // Signing comes last, once the method and URL are set, because the signature covers both.
  signHttpRequest(create, rc, opt);
  ASSERT_EQ(awsTransport()->send(create).status, 200);

  fs::path file = fs::temp_directory_path() / ("corvane-signed-" + std::to_string(::getpid()));
  std::ofstream(file) << "signed content";
  auto s3 = role->s3Client("us-east-1");
  // The space and the slash in the key test that the path is encoded the same way in the URL and
  // in the signature.
  s3->uploadFile(file.string(), "signed-bucket", "dir/a b.txt");
  s3->downloadFile("signed-bucket", "dir/a b.txt", file.string());
  EXPECT_EQ(readFile(file.string()), "signed content");
  s3->deleteObject("signed-bucket", "dir/a b.txt");
  fs::remove(file);

  // Repeats the check on EC2, whose query protocol signs a different kind of request than S3.
  QueryReply vpcs = role->queryCaller("ec2", "us-east-1")->call("DescribeVpcs", {}, true);
  EXPECT_EQ(vpcs.httpStatus, 200);
}

TEST_F(MotoSignatures, AWrongSecretIsRefused) {
  try {
    // The refusal must surface from assumeRole itself, with the service's error code and the name
    // of the failed operation.
    userSession("not-the-secret")
        ->assumeRole("arn:aws:iam::123456789012:role/corvane", "TessaroCorvane");
    FAIL() << "AssumeRole signed with a wrong secret was accepted";
  } catch (const AwsError& e) {
    EXPECT_EQ(e.code(), "SignatureDoesNotMatch");
    EXPECT_EQ(e.operation(), "AssumeRole");
  }
  // The S3 client goes its own way to the service and reads errors in another format, so the same
  // refusal is checked there as well.
  auto s3 = userSession("not-the-secret")->s3Client("us-east-1");
  fs::path file = fs::temp_directory_path() / ("corvane-wrong-" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  try {
    s3->uploadFile(file.string(), "signed-bucket", "k.txt");
    FAIL() << "PutObject signed with a wrong secret was accepted";
  } catch (const AwsError& e) {
    EXPECT_EQ(e.code(), "SignatureDoesNotMatch");
    EXPECT_EQ(e.httpStatus(), 403);
  }
  fs::remove(file);
}

}  // namespace
}  // namespace corvane::aws
