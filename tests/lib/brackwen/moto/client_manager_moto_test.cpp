// A run's clients against moto and the instance-metadata fake over real
// HTTP: roles assumed through STS, the workflow region taken from the
// instance, and the clients working with the roles' keys.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/imds/imds_fake.hpp"
#include "fakes/moto/moto_server.hpp"
#include "lib/brackwen.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::lib {
namespace {

namespace fs = std::filesystem;

// Builds a client manager from a configuration with an open workflow region and puts its EC2 and
// S3 clients to work against a moto server. The metadata fake supplies the region, so the bucket
// is created in that same region beforehand with a request signed by hand. After construction the
// metadata requests are checked, then a VPC look-up and an upload followed by a listing show that
// the assumed keys work. The environment has to be in place before anything is signed or built.
TEST(ClientManagerOnMoto, WorkflowRegionFromTheInstanceAndWorkingClients) {
  auto& moto = fakes::MotoServer::shared();
  moto.reset();
  fakes::ImdsFake imds;
  imds.setRequireToken(true);
  imds.setIdentityDocument({{"accountId", "123456789012"}, {"region", "eu-west-2"}});
  auto env = moto.awsEnvironment();
  // Moto's environment has credentials and endpoints; this adds the fake instance, so one context
  // serves both servers.
  env["AWS_EC2_METADATA_SERVICE_ENDPOINT"] = imds.endpoint();
  aws::setAwsContext({nullptr, aws::fixedEnvironment(env)});

  // the mirror's bucket, in the workflow region
  http::Request create;
  create.method = "PUT";
  create.url = moto.endpoint() + "/mirror";
  create.body =
      "<CreateBucketConfiguration><LocationConstraint>eu-west-2</LocationConstraint>"
      "</CreateBucketConfiguration>";
  // The signing region is the same as the bucket's LocationConstraint and as the region in the
  // identity document.
  aws::SigningOptions opt{"eu-west-2", "s3", clock().now(), false, false, true, false};
  aws::signHttpRequest(create, aws::Credentials{"testing", "testing", "", std::nullopt}, opt);
  ASSERT_EQ(aws::awsTransport()->send(create).status, 200);

  Record config = {
      {"id", "ostrelun"},
      {"vpc",
       {{"vpc_id", "vpc-1"},
        {"aws_account_id", 123456789012},
        {"aws_account_name", "prod"},
        {"role_name", "vpc-role"},
        {"region", "us-east-1"}}},
      {"controller", Record::object()},
      {"backup",
       {{"backup_folder", "/tmp/b"}, {"s3_bucket", "mirror"}, {"natgw_backup_dir", "natgw"}}},
      {"test", Record::object()},
      {"workflow_account",
       {{"aws_account_id", "123456789012"}, {"role_name", "wf"}, {"region", nullptr}}}};
  AwsClientManager m(config);

  // Checked before any client is used, so both requests belong to the construction, and none of
  // them asks for instance credentials.
  EXPECT_THAT(imds.requests(),
              ::testing::ElementsAre("PUT /latest/api/token",
                                     "GET /latest/dynamic/instance-identity/document +token"));
  Record vpcs = m.getEc2Client()->describeVpcs();
  ASSERT_FALSE(vpcs["Vpcs"].empty());  // moto's default VPC
  EXPECT_TRUE(vpcs["Vpcs"][0]["VpcId"].is_string());

  // The process id keeps test processes running side by side from sharing one file.
  fs::path file = fs::temp_directory_path() / ("corvane-cm-" + std::to_string(::getpid()));
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // upload reads it.
  std::ofstream(file) << "history";
  m.getS3Client()->uploadFile(file.string(), "mirror", "natgw/123456789012/vpc-1/history.json");
  auto page = m.getS3Client()->listObjectsV2("mirror", "natgw/123456789012/vpc-1/", "");
  // An assertion, because the next line reads the first entry of the page.
  ASSERT_EQ(page["KeyCount"], 1);
  EXPECT_EQ(page["Contents"][0]["Key"], "natgw/123456789012/vpc-1/history.json");
  fs::remove(file);
  // There is no fixture here, so the test puts the process state back itself.
  resetProcessState();
}

}  // namespace
}  // namespace corvane::lib
