// The S3 backup mirror over the real S3 client against moto: what lands in
// the bucket, what is removed and what is left alone, what the download
// fetches and refuses, and the registry's clear_s3 and s3_download.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"
#include "fakes/moto/moto_server.hpp"
#include "fakes/s3mem/log_capture.hpp"
#include "lib/haverlock.hpp"
#include "lib/s3.hpp"
#include "platform/awssdk/session.hpp"
#include "platform/awssdk/aws_env.hpp"
#include "platform/awssdk/sigv4.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/process_state.hpp"
#include "platform/http/curl_transport.hpp"

namespace corvane::lib::test {
namespace {

namespace fs = std::filesystem;
using fakes::MotoServer;
using V = std::vector<std::string>;
using Json = nlohmann::ordered_json;

const std::string kBucket = "backups";
const std::string kRel = "natgw/123456789012/vpc-1";
const std::string kPre = kRel + "/";

class MirrorMoto : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    MotoServer::shared().reset();
    aws::setAwsContext({nullptr, aws::fixedEnvironment(MotoServer::shared().awsEnvironment())});
    std::string tmpl = (fs::temp_directory_path() / "corvane-s3moto-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base = tmpl;
    s3 = aws::Session::fromDefaultChain()->s3Client();
    createBucket(kBucket);
    logs.start();
  }
  void TearDown() override {
    logs.stop();
    std::error_code ec;
    fs::remove_all(base, ec);
    resetProcessState();
  }

  // Bucket creation is not one of the client's operations: a signed PUT.
  static void createBucket(const std::string& bucket) {
    http::Request r;
    r.method = "PUT";
    r.url = MotoServer::shared().endpoint() + "/" + bucket;
    aws::SigningOptions opt;
    opt.region = "us-east-1";
    opt.service = "s3";
    opt.time = clock().now();
    opt.normalizePath = false;
    opt.encodePathAgain = false;
    opt.signPayload = true;
    aws::signHttpRequest(r, aws::Credentials{"testing", "testing", "", std::nullopt}, opt);
    ASSERT_EQ(aws::awsTransport()->send(r).status, 200);
  }

  std::string vpcFolder() const { return base + "/" + kRel; }
  void writeLocal(const std::string& rel, const std::string& content) const {
    const fs::path p = fs::path(vpcFolder()) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  // Puts an object through a scratch file.
  void putObject(const std::string& key, const std::string& content) const {
    const std::string scratch = base + "/scratch";
    writeFileAtomically(scratch, content);
    s3->uploadFile(scratch, kBucket, key);
    fs::remove(scratch);
  }
  std::string getObject(const std::string& key) const {
    const std::string scratch = base + "/fetched";
    s3->downloadFile(kBucket, key, scratch);
    std::string content = readFile(scratch);
    fs::remove(scratch);
    return content;
  }
  std::set<std::string> keys(const std::string& prefix = "") const {
    std::set<std::string> out;
    listAllFiles(s3.get(), kBucket, prefix,
                 [&](const std::string& k, const std::string&) { out.insert(k); });
    return out;
  }

  std::string base;
  std::shared_ptr<aws::S3Client> s3;
  testing::LogCapture logs;
};

TEST_F(MirrorMoto, UploadMirrorsTheFolderAndRemovesOnlyWhatItOwns) {
  writeLocal("history.json", "[]\n");
  writeLocal("rt/tag-a/rtb-1.txt", "{\"RouteTableId\": \"rtb-1\"}");
  writeLocal("pre_merge/.hidden", "h");
  putObject(kPre + "removed-locally.txt", "old");
  putObject(kPre + "state/main.tfstate", "tf");
  putObject(kPre + "old.backup", "bk");
  putObject("natgw/123456789012/vpc-10/history.json", "sibling");

  S3BackupCmd(s3.get(), base, kBucket, kRel).upload();
  EXPECT_EQ(keys(), (std::set<std::string>{kPre + "history.json", kPre + "old.backup",
                                           kPre + "pre_merge/.hidden", kPre + "rt/tag-a/rtb-1.txt",
                                           kPre + "state/main.tfstate",
                                           "natgw/123456789012/vpc-10/history.json"}));
  EXPECT_EQ(getObject(kPre + "rt/tag-a/rtb-1.txt"), "{\"RouteTableId\": \"rtb-1\"}");
  const V lines = logs.messages("corvane.lib.s3");
  EXPECT_EQ(V(lines.end() - 2, lines.end()),
            (V{"- Remove from S3:", "  delete " + kPre + "removed-locally.txt"}));
}

TEST_F(MirrorMoto, DownloadFetchesWhatIsMissingAndRefusesWhatItMust) {
  putObject(kPre + "history.json", "remote");
  putObject(kPre + "memento.json", "[]\n");
  putObject(kPre + "rt/tag-a/rtb-1.txt", "rtb");
  putObject(kPre + "main.tfstate", "tf");
  putObject(kPre + "x.backup", "bk");
  putObject(kPre + "rt/", "");
  putObject(kPre + "../vpc-2/history.json", "evil");
  writeLocal("history.json", "local");

  downloadAllFiles(s3.get(), kBucket, kRel, base);
  EXPECT_EQ(readFile(vpcFolder() + "/history.json"), "local");
  EXPECT_EQ(readFile(vpcFolder() + "/memento.json"), "[]\n");
  EXPECT_EQ(readFile(vpcFolder() + "/rt/tag-a/rtb-1.txt"), "rtb");
  EXPECT_FALSE(fs::exists(vpcFolder() + "/main.tfstate"));
  EXPECT_FALSE(fs::exists(vpcFolder() + "/x.backup"));
  EXPECT_FALSE(fs::exists(base + "/natgw/123456789012/vpc-2"));
  const V lines = logs.messages("corvane.lib.s3");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  **Alert** skipped unsafe key " + kPre + "../vpc-2/history.json"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    file exist - skipped"), lines.end());
}

TEST_F(MirrorMoto, DryRunListsAndLogsOnly) {
  writeLocal("new.txt", "n");
  putObject(kPre + "stale.txt", "s");
  putObject(kPre + "remote.txt", "r");
  core::Globals::dry_run = true;
  const std::string other = base + "/other";
  S3BackupCmd(s3.get(), base, kBucket, kRel).upload();
  downloadAllFiles(s3.get(), kBucket, kRel, other);
  deleteFolder(s3.get(), kBucket, kRel);
  EXPECT_EQ(keys(), (std::set<std::string>{kPre + "remote.txt", kPre + "stale.txt"}));
  EXPECT_FALSE(fs::exists(other));
  const V lines = logs.messages("corvane.lib.s3");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  delete " + kPre + "stale.txt"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  " + kPre + "remote.txt"), lines.end());
}

// More than one page of listing (the service's pages hold 1000 keys): the
// stale key on the second page is found and removed, nothing else.
TEST_F(MirrorMoto, StaleObjectOnASecondListingPageIsRemoved) {
  const int count = 1003;
  auto keyOf = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "rt/%04d.txt", i);
    return std::string(name);
  };
  std::atomic<int> failures{0};
  std::vector<std::thread> fillers;
  for (int t = 0; t < 4; ++t) {
    fillers.emplace_back([&, t] {
      auto client = aws::Session::fromDefaultChain()->s3Client();
      const std::string scratch = base + "/scratch-" + std::to_string(t);
      writeFileAtomically(scratch, "x");
      for (int i = t; i < count; i += 4) {
        try {
          client->uploadFile(scratch, kBucket, kPre + keyOf(i));
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  for (auto& f : fillers) f.join();
  ASSERT_EQ(failures, 0);
  for (int i = 0; i < count - 1; ++i) writeLocal(keyOf(i), "x");

  removeDeletedFilesInS3(s3.get(), kBucket, base, kRel);
  EXPECT_EQ(keys(kPre).size(), static_cast<size_t>(count - 1));
  EXPECT_EQ(keys(kPre).count(kPre + keyOf(count - 1)), 0u);
  EXPECT_EQ(logs.messages("corvane.lib.s3"),
            (V{"- Remove from S3:", "  delete " + kPre + keyOf(count - 1)}));
}

TEST_F(MirrorMoto, RegistryClearsOnlyTheVpcFolderAndDownloadsThroughTheRunsClients) {
  using commands::BaseCaseHandler;
  logs.stop();
  resetProcessState();
  aws::setAwsContext({nullptr, aws::fixedEnvironment(MotoServer::shared().awsEnvironment())});
  Common::initLogLocation(Json{{"log_output_path", base + "/run"}});
  logs.start();
  // No source set: the S3 client is the configuration's AwsClientManager's,
  // made with the role of the VPC's account.
  const Json config = {{"id", "ostrelun"},
                       {"workflow_account", nullptr},
                       {"vpc",
                        {{"vpc_id", "vpc-1"},
                         {"aws_account_id", "123456789012"},
                         {"aws_account_name", "acct"},
                         {"role_name", "migration"},
                         {"region", "us-east-1"}}},
                       {"controller", Json::object()},
                       {"backup",
                        {{"backup_folder", base},
                         {"s3_bucket", kBucket},
                         {"natgw_backup_dir", "natgw"}}},
                       {"test", Json::object()}};

  putObject(kPre + "memento.json", "[]\n");
  BaseCaseHandler::s3_download(config);
  EXPECT_EQ(readFile(vpcFolder() + "/memento.json"), "[]\n");

  putObject(kPre + "rt/a.txt", "a");
  putObject("natgw/123456789012/vpc-10/memento.json", "sibling");
  BaseCaseHandler::clear_s3(config);
  EXPECT_EQ(keys(), std::set<std::string>{"natgw/123456789012/vpc-10/memento.json"});
  EXPECT_EQ(logs.messages("corvane.commands.ulvesta"), V{"- Clear S3 backups/" + kRel});
}

}  // namespace
}  // namespace corvane::lib::test
