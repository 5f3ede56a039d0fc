// The S3 client against the scripted transport: addressing, signing with the
// payload hash, the listing record, transfers and their failures.
#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>

#include "aws_test_support.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/s3_rest_client.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/atomic_file.hpp"

namespace corvane::aws {
namespace {

using fakes::ScriptedTransport;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace fs = std::filesystem;

// Drives the S3 client through listing, deleting, uploading and downloading, and checks both the
// requests it builds and what it hands back or leaves on disk. The fixture supplies a scratch
// directory and a client made from environment variables. Replies are queued before the call that
// uses them, and the recorded requests are read afterwards. Several tests make more than one call
// on the same client, because what it learned or sent earlier is part of the check.
const char* kPage = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>backups</Name><Prefix>natgw/1/vpc-1/</Prefix><ContinuationToken>tok 1</ContinuationToken><NextContinuationToken>tok/2+</NextContinuationToken><KeyCount>2</KeyCount><MaxKeys>1000</MaxKeys><IsTruncated>true</IsTruncated><Contents><Key>natgw/1/vpc-1/history.json</Key><LastModified>2026-03-01T10:00:00.000Z</LastModified><ETag>&quot;abc&quot;</ETag><Size>120</Size><StorageClass>STANDARD</StorageClass></Contents><Contents><Key>natgw/1/vpc-1/rt/a b.txt</Key><LastModified>2026-03-01T10:00:01.000Z</LastModified><ETag>&quot;def&quot;</ETag><Size>0</Size><StorageClass>STANDARD</StorageClass></Contents></ListBucketResult>)";

class S3Test : public AwsTest {
 protected:
  void SetUp() override {
    // The base fixture is set up first and torn down last, so the scratch directory lives entirely
    // within its lifetime.
    AwsTest::SetUp();
    // The process id keeps test programs running side by side apart. Tests within one process
    // share the path, so TearDown has to empty it for the next one.
    dir = fs::temp_directory_path() / ("corvane-s3-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    AwsTest::TearDown();
  }
  // The map is taken by value because the two keys are added to it; a row of a const table can
  // then be passed in unchanged. No session token is set, so the signed headers here lack
  // x-amz-security-token.
  std::shared_ptr<S3Client> s3(std::map<std::string, std::string> extra = {}) {
    extra["AWS_ACCESS_KEY_ID"] = "AKID";
    extra["AWS_SECRET_ACCESS_KEY"] = "secret";
    useEnvironment(extra);
    return Session::fromDefaultChain()->s3Client("eu-west-1");
  }
  fs::path dir;
};

TEST_F(S3Test, ListingBecomesTheSdkRecord) {
  auto client = s3();
  // The request id travels in a header, not in the XML, and must end up in ResponseMetadata.
  transport->reply(200, kPage, {{"x-amz-request-id", "REQ1"}});
  auto page = client->listObjectsV2("backups", "natgw/1/vpc-1/", "tok 1");
  // Comparing the dumped text fixes the order of the members as well as their values: IsTruncated
  // and Contents come first although the XML starts with Name. Sizes and counts become numbers,
  // IsTruncated a boolean, and &quot; a plain quote.
  EXPECT_EQ(
      page.dump(),
      R"({"IsTruncated":true,"Contents":[{"Key":"natgw/1/vpc-1/history.json","LastModified":"2026-03-01T10:00:00.000Z","ETag":"\"abc\"","Size":120,"StorageClass":"STANDARD"},)"
      R"({"Key":"natgw/1/vpc-1/rt/a b.txt","LastModified":"2026-03-01T10:00:01.000Z","ETag":"\"def\"","Size":0,"StorageClass":"STANDARD"}],)"
      R"("Name":"backups","Prefix":"natgw/1/vpc-1/","MaxKeys":1000,"KeyCount":2,"ContinuationToken":"tok 1","NextContinuationToken":"tok/2+",)"
      R"("ResponseMetadata":{"RequestId":"REQ1","HTTPStatusCode":200}})");
  const http::Request& r = transport->requests()[0];
  EXPECT_EQ(r.method, "GET");
  // Inside the query the slashes of the prefix are encoded as %2F, unlike those of an object key
  // in the path, which stay as they are.
  EXPECT_EQ(r.url,
            "https://backups.s3.eu-west-1.amazonaws.com/"
            "?list-type=2&continuation-token=tok%201&prefix=natgw%2F1%2Fvpc-1%2F");
  // The payload hash header is sent and signed on a GET as well.
  EXPECT_EQ(ScriptedTransport::header(r, "x-amz-content-sha256"), sha256Hex(""));
  EXPECT_THAT(
      ScriptedTransport::header(r, "Authorization"),
      HasSubstr(
          "/eu-west-1/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;x-amz-date, "));
}

TEST_F(S3Test, EmptyLastPageHasNoContents) {
  auto client = s3();
  transport->reply(
      200,
      "<ListBucketResult><Name>b</Name><Prefix>p/</Prefix><KeyCount>0</KeyCount><MaxKeys>1000</"
      "MaxKeys><IsTruncated>false</IsTruncated></ListBucketResult>");
  auto page = client->listObjectsV2("b-x", "p/", "");
  // Without objects the member is missing altogether, not an empty array, so code reading a page
  // has to test for it first.
  EXPECT_FALSE(page.contains("Contents"));
  EXPECT_FALSE(page.contains("NextContinuationToken"));
  EXPECT_EQ(page["IsTruncated"], false);
  // The first page must be asked for without the parameter.
  EXPECT_THAT(transport->requests()[0].url, ::testing::Not(HasSubstr("continuation-token")));
}

TEST_F(S3Test, AddressingStyle) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string bucket, url;
  };
  const Case cases[] = {
      {"virtual host", {}, "my-bucket", "https://my-bucket.s3.eu-west-1.amazonaws.com/k%20y/x.txt"},
      {"dotted bucket goes path style",
       {},
       "my.bucket",
       "https://s3.eu-west-1.amazonaws.com/my.bucket/k%20y/x.txt"},
      {"custom endpoint goes path style",
       {{"AWS_ENDPOINT_URL_S3", "http://127.0.0.1:5000"}},
       "my-bucket",
       "http://127.0.0.1:5000/my-bucket/k%20y/x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before the client is built, so that request 0 is the one of this row.
    transport = std::make_shared<ScriptedTransport>();
    auto client = s3(c.env);
    transport->reply(204, "");
    client->deleteObject(c.bucket, "k y/x.txt");
    EXPECT_EQ(transport->requests()[0].url, c.url);
    EXPECT_EQ(transport->requests()[0].method, "DELETE");
  }
}

TEST_F(S3Test, BucketInAnotherRegionIsAskedThere) {
  auto client = s3();
  // The region to go to is in the x-amz-bucket-region header; the body names only the error.
  transport->reply(301,
                   "<Error><Code>PermanentRedirect</Code><Message>The bucket you are attempting to "
                   "access must be "
                   "addressed using the specified endpoint.</Message></Error>",
                   {{"x-amz-bucket-region", "eu-central-1"}});
  // Two replies are enough for the rest: one for the repeated first delete and one for the second.
  transport->reply(204, "").reply(204, "");
  client->deleteObject("far-bucket", "a.txt");
  client->deleteObject("far-bucket", "b.txt");
  const auto& rq = transport->requests();
  // Three requests, not four: the client remembers the region of the bucket, so the second delete
  // skips the redirect. ASSERT stops here on a wrong count, before the indexing below.
  ASSERT_EQ(rq.size(), 3u);
  EXPECT_EQ(rq[0].url, "https://far-bucket.s3.eu-west-1.amazonaws.com/a.txt");
  EXPECT_EQ(rq[1].url, "https://far-bucket.s3.eu-central-1.amazonaws.com/a.txt");
  // The credential scope contains the region, so the redirected request has to be signed again and
  // not merely sent to another host.
  EXPECT_THAT(ScriptedTransport::header(rq[1], "Authorization"),
              HasSubstr("/eu-central-1/s3/aws4_request"));
  EXPECT_EQ(rq[2].url, "https://far-bucket.s3.eu-central-1.amazonaws.com/b.txt");
}

TEST_F(S3Test, UploadSendsTheFileAndSignsItsHash) {
  auto client = s3();
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the upload reads it.
  std::ofstream(dir / "history.json") << "{\"a\": 1}\n";
  transport->reply(200, "");
  client->uploadFile((dir / "history.json").string(), "backups", "natgw/1/history.json");
  const http::Request& r = transport->requests()[0];
  EXPECT_EQ(r.method, "PUT");
  EXPECT_EQ(r.body, "{\"a\": 1}\n");
  EXPECT_EQ(ScriptedTransport::header(r, "x-amz-content-sha256"), sha256Hex("{\"a\": 1}\n"));
  // No content type is derived from the .json ending.
  EXPECT_EQ(ScriptedTransport::header(r, "Content-Type"), "");
  // A local file that cannot be read fails before anything is sent, so the request count below
  // stays at 1.
  EXPECT_THROW(client->uploadFile((dir / "missing").string(), "backups", "k"), Error);
  EXPECT_EQ(transport->requests().size(), 1u);
}

TEST_F(S3Test, DownloadWritesTheFileWholeOrNotAtAll) {
  auto client = s3();
  transport->failNextWith(503).reply(200, "content");
  client->downloadFile("backups", "natgw/1/a.txt", (dir / "a.txt").string());
  EXPECT_EQ(readFile((dir / "a.txt").string()), "content");
  EXPECT_EQ(transport->requests().size(), 2u);  // a read is retried after a 503

  // A single reply is queued, because a 404 is final even for a read.
  transport->reply(404,
                   "<Error><Code>NoSuchKey</Code><Message>The specified key does not "
                   "exist.</Message><RequestId>R</RequestId></Error>");
  try {
    client->downloadFile("backups", "natgw/1/b.txt", (dir / "b.txt").string());
    FAIL() << "no error";
  } catch (const AwsError& e) {
    // The message names the service operation, GetObject, and not the client method that was
    // called.
    EXPECT_STREQ(e.what(),
                 "An error occurred (NoSuchKey) when calling the GetObject operation: The "
                 "specified key does not exist.");
  }
  // A failed download must not leave even an empty file at the target, where a later step could
  // take it for the object.
  EXPECT_FALSE(fs::exists(dir / "b.txt"));
  // Three drops use up all the attempts of a read; after fewer, the client would simply try again.
  transport->dropConnection().dropConnection().dropConnection();
  EXPECT_THROW(client->downloadFile("backups", "natgw/1/c.txt", (dir / "c.txt").string()),
               http::TransportError);
  EXPECT_FALSE(fs::exists(dir / "c.txt"));
}

}  // namespace
}  // namespace corvane::aws
