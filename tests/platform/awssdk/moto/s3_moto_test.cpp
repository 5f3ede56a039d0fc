// The AWS layer against moto over real HTTP: S3 transfers and listings, STS,
// and signatures that moto checks for real.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "fakes/moto/moto_server.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/s3_rest_client.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/awssdk/sts.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::aws {
namespace {

namespace fs = std::filesystem;
using fakes::MotoServer;

// A signed request outside the clients' operations (bucket creation).
http::Response signedSend(const std::string& method, const std::string& url, const Credentials& c,
                          const std::string& body = "") {
  // Signs with the credentials passed in, not with those of the session chain, and returns the
  // reply whatever its status, so callers must check it.
  http::Request r;
  r.method = method;
  r.url = url;
  r.body = body;
  SigningOptions opt;
  opt.region = "us-east-1";
  opt.service = "s3";
  opt.time = clock().now();
  // S3 signs the path exactly as it is sent. Normalizing it or encoding it a second time, as other
  // services require, would give a signature that does not match.
  opt.normalizePath = false;
  opt.encodePathAgain = false;
  opt.signPayload = true;
  signHttpRequest(r, c, opt);
  return awsTransport()->send(r);
}

// The moto server is shared and outlives each test, so state is cleared on the way in, while the
// files and the AWS context are cleared on the way out.
class MotoS3 : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drops buckets left by earlier tests, so listings and counts start from nothing.
    MotoServer::shared().reset();
    setAwsContext({nullptr, fixedEnvironment(MotoServer::shared().awsEnvironment())});
    dir = fs::temp_directory_path() / ("corvane-moto-s3-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    resetProcessState();
  }
  void createBucket(const std::string& bucket) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test goes on
    // and may report further failures.
    ASSERT_EQ(signedSend("PUT", MotoServer::shared().endpoint() + "/" + bucket,
                         Credentials{"testing", "testing", "", std::nullopt})
                  .status,
              200);
  }
  fs::path dir;
};

TEST_F(MotoS3, PutListGetDelete) {
  createBucket("backups");
  auto s3 = Session::fromDefaultChain()->s3Client();
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // uploaded. Its 13 bytes (2 + 9 + 2 for the three lines) are the Size expected below.
  std::ofstream(dir / "history.json") << "{\n  \"a\": 1\n}\n";
  s3->uploadFile((dir / "history.json").string(), "backups", "natgw/123/vpc-1/history.json");
  std::ofstream(dir / "odd.txt") << "odd";
  // The space, plus, ampersand, equals sign and non-ASCII letter each need care in a URL. The key
  // has to come back unchanged from the listing and work again for the download.
  s3->uploadFile((dir / "odd.txt").string(), "backups", "natgw/123/vpc-1/rt/a b+c&d=é.txt");
  // This key also starts with "natgw/123/vpc-1". Only the slash at the end of the listing prefix
  // keeps vpc-10 out of the result.
  s3->uploadFile((dir / "odd.txt").string(), "backups", "natgw/123/vpc-10/other.txt");

  auto page = s3->listObjectsV2("backups", "natgw/123/vpc-1/", "");
  ASSERT_TRUE(page.contains("Contents"));
  std::vector<std::string> keys;
  for (const auto& o : page["Contents"]) keys.push_back(o["Key"]);
  EXPECT_THAT(keys, ::testing::ElementsAre("natgw/123/vpc-1/history.json",
                                           "natgw/123/vpc-1/rt/a b+c&d=é.txt"));
  EXPECT_EQ(page["Contents"][0]["Size"], 13);
  EXPECT_TRUE(page["Contents"][0]["LastModified"].is_string());
  EXPECT_EQ(page["IsTruncated"], false);
  EXPECT_EQ(page["KeyCount"], 2);
  EXPECT_FALSE(page.contains("NextContinuationToken"));

  s3->downloadFile("backups", "natgw/123/vpc-1/rt/a b+c&d=é.txt", (dir / "back.txt").string());
  EXPECT_EQ(readFile((dir / "back.txt").string()), "odd");

  s3->deleteObject("backups", "natgw/123/vpc-1/history.json");
  page = s3->listObjectsV2("backups", "natgw/123/vpc-1/", "");
  EXPECT_EQ(page["Contents"].size(), 1u);
  try {
    s3->downloadFile("backups", "natgw/123/vpc-1/history.json", (dir / "gone.json").string());
    FAIL() << "a deleted object was downloaded";
  } catch (const AwsError& e) {
    EXPECT_EQ(e.code(), "NoSuchKey");
  }
  // A failed download must not leave an empty or partial file behind.
  EXPECT_FALSE(fs::exists(dir / "gone.json"));
}

TEST_F(MotoS3, ListingFollowsContinuationTokens) {
  createBucket("paged");
  Credentials c{"testing", "testing", "", std::nullopt};
  // Five keys more than one page holds, so a complete listing needs exactly two requests.
  const int count = 1005;  // the service's pages hold 1000 keys
  // Filled from four connections at once: moto takes a while per request.
  std::atomic<int> failures{0};
  std::vector<std::thread> fillers;
  for (int t = 0; t < 4; ++t) {
    fillers.emplace_back([&, t] {
      auto transport = http::makeCurlTransport();
      // Each thread takes every fourth key from its own start: thread 0 writes 0, 4, ... 1004,
      // which is 252 keys, and the others write 251 each, together 1005 with no overlap.
      for (int i = t; i < count; i += 4) {
        char key[64];
        std::snprintf(key, sizeof key, "p/%04d.txt", i);
        http::Request r;
        r.method = "PUT";
        r.url = MotoServer::shared().endpoint() + "/paged/" + key;
        r.body = "x";
        SigningOptions opt{"us-east-1", "s3", std::chrono::system_clock::now(), false, false,
                           true,        false};
        signHttpRequest(r, c, opt);
        if (transport->send(r).status != 200) ++failures;
      }
    });
  }
  // All threads are joined before the assertion, since they use locals of this test, and leaving
  // with a joinable thread would end the process.
  for (auto& f : fillers) f.join();
  ASSERT_EQ(failures, 0);
  auto s3 = Session::fromDefaultChain()->s3Client();
  // A set, so a key returned on both pages counts once and cannot make up for a missing one.
  std::set<std::string> seen;
  std::string token;
  int pages = 0;
  do {
    auto page = s3->listObjectsV2("paged", "p/", token);
    ++pages;
    for (const auto& o : page["Contents"]) seen.insert(o["Key"].get<std::string>());
    // The last page has no token, so the default "" ends the loop. The check that follows ties
    // IsTruncated to the presence of a token on both pages.
    token = page.value("NextContinuationToken", "");
    EXPECT_EQ(page["IsTruncated"], !token.empty());
  } while (!token.empty());
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(seen.size(), static_cast<size_t>(count));
}

TEST_F(MotoS3, AssumedRoleCredentialsSignTheNextCalls) {
  createBucket("role-bucket");
  auto role = Session::fromDefaultChain()->assumeRole("arn:aws:iam::123456789012:role/corvane",
                                                      "TessaroCorvane");
  Credentials rc = role->credentialsProvider()->credentials();
  // The role must bring keys of its own, with a session token and an expiry still ahead, not the
  // caller's long-lived pair.
  EXPECT_NE(rc.accessKeyId, "testing");
  EXPECT_FALSE(rc.sessionToken.empty());
  ASSERT_TRUE(rc.expiration);
  EXPECT_GT(*rc.expiration, clock().now());
  auto s3 = role->s3Client();
  std::ofstream(dir / "f.txt") << "f";
  s3->uploadFile((dir / "f.txt").string(), "role-bucket", "k/f.txt");
  // Uploading and listing through the role's client shows that its temporary keys are accepted for
  // writing as well as reading.
  EXPECT_EQ(s3->listObjectsV2("role-bucket", "k/", "")["KeyCount"], 1);
}

}  // namespace
}  // namespace corvane::aws
