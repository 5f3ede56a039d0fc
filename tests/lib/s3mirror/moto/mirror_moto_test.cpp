// The S3 backup mirror over the real S3 client against moto: what lands in
// the bucket, what is removed and what is left alone, what the download
// fetches and refuses, and the registry's clear_s3 and s3_download.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"
#include "core/gorvinth.hpp"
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

// Fixture for the real client. The order in SetUp matters: process state and server are reset
// first, then the AWS context is pointed at the server's environment, and only then is a client
// built from the default chain. The bucket request needs that context as well, because it goes out
// through awsTransport().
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
    // Started last, so that creating the bucket adds no lines to the captured log.
    logs.start();
  }
  void TearDown() override {
    logs.stop();
    // The error code keeps a failed clean-up from throwing out of TearDown.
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
    // S3 signs the path as it is sent, without folding dot segments or encoding it a second time,
    // unlike other services under the same signing scheme.
    opt.normalizePath = false;
    opt.encodePathAgain = false;
    opt.signPayload = true;
    aws::signHttpRequest(r, aws::Credentials{"testing", "testing", "", std::nullopt}, opt);
    // A fatal failure returns only from this helper. SetUp still finishes, and gtest then skips
    // the test body.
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
    // Lies in base but outside vpcFolder(), so an upload of the mirror can't pick it up.
    const std::string scratch = base + "/scratch";
    writeFileAtomically(scratch, content);
    s3->uploadFile(scratch, kBucket, key);
    fs::remove(scratch);
  }
  std::string getObject(const std::string& key) const {
    // Also outside vpcFolder(), so reading an object back does not change the folder under test.
    const std::string scratch = base + "/fetched";
    s3->downloadFile(kBucket, key, scratch);
    std::string content = readFile(scratch);
    fs::remove(scratch);
    return content;
  }
  // Lists through listAllFiles itself, so the checks rely on the mirror's own paging. The empty
  // default prefix covers the whole bucket, which lets a test see neighbouring folders too. The
  // set drops the listing order.
  std::set<std::string> keys(const std::string& prefix = "") const {
    std::set<std::string> out;
    listAllFiles(s3.get(), kBucket, prefix,
                 [&](const std::string& k, const std::string&) { out.insert(k); });
    return out;
  }

  std::string base;
  // Owns the client; the mirror functions and commands are given the raw pointer, which stays
  // valid for the test.
  std::shared_ptr<aws::S3Client> s3;
  testing::LogCapture logs;
};

TEST_F(MirrorMoto, UploadMirrorsTheFolderAndRemovesOnlyWhatItOwns) {
  writeLocal("history.json", "[]\n");
  writeLocal("rt/tag-a/rtb-1.txt", "{\"RouteTableId\": \"rtb-1\"}");
  // Neither the hidden name nor the subfolder keeps this file from being uploaded.
  writeLocal("pre_merge/.hidden", "h");
  // Four objects have no local file, and just this one is deleted. The next two are spared for
  // their endings .tfstate and .backup, the last because it lies outside the vpc-1/ prefix.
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
  // Compares the last two lines only: the removal comes after the uploads and names a single key,
  // while the order of the upload lines is left open.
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
  // Also tests the client: if it folded the dot segments, the object would be stored below vpc-2
  // and the alert expected below would not appear.
  putObject(kPre + "../vpc-2/history.json", "evil");
  // The text differs from the remote object's, so an overwrite would show.
  writeLocal("history.json", "local");

  downloadAllFiles(s3.get(), kBucket, kRel, base);
  EXPECT_EQ(readFile(vpcFolder() + "/history.json"), "local");
  EXPECT_EQ(readFile(vpcFolder() + "/memento.json"), "[]\n");
  EXPECT_EQ(readFile(vpcFolder() + "/rt/tag-a/rtb-1.txt"), "rtb");
  EXPECT_FALSE(fs::exists(vpcFolder() + "/main.tfstate"));
  EXPECT_FALSE(fs::exists(vpcFolder() + "/x.backup"));
  EXPECT_FALSE(fs::exists(base + "/natgw/123456789012/vpc-2"));
  const V lines = logs.messages("corvane.lib.s3");
  // Looks for single lines instead of the whole log; the exact sequence is pinned down in the
  // in-memory tests.
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "  **Alert** skipped unsafe key " + kPre + "../vpc-2/history.json"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "    file exist - skipped"), lines.end());
}

// While alive, the calling thread lacks the capabilities that let root read
// and search any folder, so that a folder of mode 000 is unreadable even in
// a test run as root. Capabilities belong to a thread: the rest of the
// process keeps its own.
class WithoutReadAnyFolder {
 public:
  WithoutReadAnyFolder() {
    // This version passes two data structs of 32 bits each, hence the arrays of two.
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    // Zero means the calling thread.
    header_.pid = 0;
    ::syscall(SYS_capget, &header_, saved_);
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    // CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so the mask is 2 | 4 = 6 and both bits
    // are in the first struct. Only the effective set is lowered; the permitted set stays, which
    // is what allows the destructor to raise the bits again.
    lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ::syscall(SYS_capset, &header_, lowered);
  }
  // Must run on the thread that built the object, since the saved sets are that thread's.
  ~WithoutReadAnyFolder() { ::syscall(SYS_capset, &header_, saved_); }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
};

// An unreadable folder is not an empty one: the upload stops with an ERROR
// line naming it, before the removal of stale objects, which would otherwise
// delete the backups of that folder.
TEST_F(MirrorMoto, AFolderTheUploadCannotReadFailsItBeforeAnyDeletion) {
  writeLocal("history.json", "[]\n");
  writeLocal("rt/rtb-1.txt", "rtb");
  putObject(kPre + "rt/rtb-1.txt", "rtb");
  // Exists only in the bucket. If the unreadable folder were taken for an empty one, this object
  // and rtb-1.txt would both look stale.
  putObject(kPre + "rt/rtb-2.txt", "rtb");
  // Truly stale, yet expected to survive: that shows the removal did not start at all.
  putObject(kPre + "gone.txt", "stale");
  const std::string rt = vpcFolder() + "/rt";
  fs::permissions(rt, fs::perms::none);
  {
    // Lives only inside this block, so the capabilities are back before the permissions are
    // restored and the bucket is read.
    WithoutReadAnyFolder unprivileged;
    std::error_code ec;
    // Checks the premise first. If the folder were still readable, the upload would succeed and
    // the test would prove nothing about the failure.
    fs::directory_iterator probe(rt, ec);
    ASSERT_TRUE(ec) << "the folder must be unreadable";
    EXPECT_THROW(S3BackupCmd(s3.get(), base, kBucket, kRel).upload(), OSError);
  }
  // Gives the owner access again, so that TearDown can empty and remove the folder.
  fs::permissions(rt, fs::perms::owner_all);
  // history.json is new here: it was sent before the walk reached rt, and the failure does not
  // take it back.
  EXPECT_EQ(keys(), (std::set<std::string>{kPre + "gone.txt", kPre + "history.json",
                                           kPre + "rt/rtb-1.txt", kPre + "rt/rtb-2.txt"}));
  EXPECT_EQ(logs.messages("corvane.lib.s3"),
            (V{"- Upload " + vpcFolder() + " to S3",
               "  " + vpcFolder() + "/history.json to backups/" + kPre + "history.json",
               "  **Error** cannot read folder " + rt +
                   ": Permission denied; no object removed from S3"}));
  EXPECT_EQ(logs.records().back().level, log::ERROR);
}

// Neither direction follows a symbolic link: the upload does not send what a
// link points at, the download does not write through a linked folder.
TEST_F(MirrorMoto, SymlinksAreNeitherUploadedNorWrittenThrough) {
  // Outside the mirrored folder and reachable from it only through the link rt/notes.txt.
  const std::string secret = base + "/credentials";
  writeFileAtomically(secret, "aws_secret_access_key = SECRET\n");
  writeLocal("history.json", "[]\n");
  fs::create_directories(vpcFolder() + "/rt");
  fs::create_symlink(secret, vpcFolder() + "/rt/notes.txt");
  S3BackupCmd(s3.get(), base, kBucket, kRel).upload();
  EXPECT_EQ(keys(), std::set<std::string>{kPre + "history.json"});
  EXPECT_EQ(logs.messages("corvane.lib.s3"),
            (V{"- Upload " + vpcFolder() + " to S3",
               "  " + vpcFolder() + "/history.json to backups/" + kPre + "history.json",
               "  **Alert** skipped symbolic link " + vpcFolder() + "/rt/notes.txt"}));

  // Lets the second half compare the whole log of the download alone.
  logs.clear();
  const std::string elsewhere = base + "/elsewhere";
  fs::create_directories(elsewhere);
  const std::string other = base + "/other";
  // A second base folder whose rt is a link to elsewhere. Writing rt/rtb-1.txt by plain path would
  // put the file into elsewhere, which has to stay empty.
  fs::create_directories(other + "/" + kRel);
  fs::create_directory_symlink(elsewhere, other + "/" + kRel + "/rt");
  putObject(kPre + "rt/rtb-1.txt", "rtb");
  downloadAllFiles(s3.get(), kBucket, kRel, other);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // This object was uploaded by the first half. It arrives although the other one is refused, so a
  // linked folder does not end the run.
  EXPECT_EQ(readFile(other + "/" + kPre + "history.json"), "[]\n");
  EXPECT_EQ(logs.messages("corvane.lib.s3"),
            (V{"- Download S3 backups/" + kRel + " to " + other + "/" + kRel,
               "  " + kPre + "history.json",
               "  " + kPre + "rt/rtb-1.txt",
               "  **Alert** skipped " + kPre + "rt/rtb-1.txt: " + other + "/" + kRel +
                   "/rt is a symbolic link"}));
}

TEST_F(MirrorMoto, DryRunListsAndLogsOnly) {
  writeLocal("new.txt", "n");
  // Neither this object nor remote.txt has a local file, so a real upload would delete both, and
  // deleteFolder would do so again.
  putObject(kPre + "stale.txt", "s");
  putObject(kPre + "remote.txt", "r");
  core::Globals::dry_run = true;
  const std::string other = base + "/other";
  S3BackupCmd(s3.get(), base, kBucket, kRel).upload();
  downloadAllFiles(s3.get(), kBucket, kRel, other);
  deleteFolder(s3.get(), kBucket, kRel);
  // One check for two effects: new.txt was not uploaded and nothing was deleted.
  EXPECT_EQ(keys(), (std::set<std::string>{kPre + "remote.txt", kPre + "stale.txt"}));
  // The download's base folder is not created either.
  EXPECT_FALSE(fs::exists(other));
  const V lines = logs.messages("corvane.lib.s3");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  delete " + kPre + "stale.txt"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "  " + kPre + "remote.txt"), lines.end());
}

// More than one page of listing (the service's pages hold 1000 keys): the
// stale key on the second page is found and removed, nothing else.
TEST_F(MirrorMoto, StaleObjectOnASecondListingPageIsRemoved) {
  // The first page holds 1000 keys and the second three, rt/1000.txt to rt/1002.txt. Four-digit
  // padding makes key order equal number order, so the last number is sure to be on the second
  // page.
  const int count = 1003;
  auto keyOf = [](int i) {
    char name[32];
    std::snprintf(name, sizeof name, "rt/%04d.txt", i);
    return std::string(name);
  };
  // Counted by several threads and checked after the join. An exception leaving a thread function
  // would end the whole process, so it is caught and counted instead.
  std::atomic<int> failures{0};
  std::vector<std::thread> fillers;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it. Thread t takes t, t + 4, t + 8 and so
    // on: thread 2 ends at 1002, and no key is uploaded twice. Client and scratch file belong to
    // one thread each.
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
  // Has to come before the assertion: leaving the test with a joinable thread would terminate the
  // process.
  for (auto& f : fillers) f.join();
  ASSERT_EQ(failures, 0);
  // Writes 0 to 1001 and leaves out 1002, the one stale key.
  for (int i = 0; i < count - 1; ++i) writeLocal(keyOf(i), "x");

  removeDeletedFilesInS3(s3.get(), kBucket, base, kRel);
  // 1002 keys remain, so nothing besides the stale one was removed, on either page.
  EXPECT_EQ(keys(kPre).size(), static_cast<size_t>(count - 1));
  EXPECT_EQ(keys(kPre).count(kPre + keyOf(count - 1)), 0u);
  EXPECT_EQ(logs.messages("corvane.lib.s3"),
            (V{"- Remove from S3:", "  delete " + kPre + keyOf(count - 1)}));
}

// A VPC configuration for the registry's S3 operations, with the run's logs
// below the base folder. No S3 client source is set: the S3 client is the
// configuration's AwsClientManager's, made with the role of the VPC's
// account.
Json registryConfig(testing::LogCapture& logs, const std::string& base) {
  // The capture is stopped while the state is reset and the log location set, then started again
  // on the new setup. The AWS context is set anew after the reset. Callers therefore call this
  // before the steps whose log they check.
  logs.stop();
  resetProcessState();
  aws::setAwsContext({nullptr, aws::fixedEnvironment(MotoServer::shared().awsEnvironment())});
  Common::initLogLocation(Json{{"log_output_path", base + "/run"}});
  logs.start();
  // nlohmann::json turns a list of pairs with string keys into an object. The folder the tests
  // expect is put together from backup_folder, natgw_backup_dir, the account id and the VPC id,
  // giving base/natgw/123456789012/vpc-1, the same as vpcFolder().
  return {{"id", "ostrelun"},
          {"workflow_account", nullptr},
          {"vpc",
           {{"vpc_id", "vpc-1"},
            {"aws_account_id", "123456789012"},
            {"aws_account_name", "acct"},
            {"role_name", "migration"},
            {"region", "us-east-1"}}},
          {"controller", Json::object()},
          {"backup", {{"backup_folder", base}, {"s3_bucket", kBucket}, {"natgw_backup_dir", "natgw"}}},
          {"test", Json::object()}};
}

TEST_F(MirrorMoto, RegistryClearsOnlyTheVpcFolderAndDownloadsThroughTheRunsClients) {
  using commands::BaseCaseHandler;
  const Json config = registryConfig(logs, base);

  putObject(kPre + "memento.json", "[]\n");
  // Takes only the configuration. The object was put with the fixture's client, and both talk to
  // the same server.
  BaseCaseHandler::s3_download(config);
  EXPECT_EQ(readFile(vpcFolder() + "/memento.json"), "[]\n");

  putObject(kPre + "rt/a.txt", "a");
  // Has to outlive the clearing, although its key also begins with the text
  // natgw/123456789012/vpc-1.
  putObject("natgw/123456789012/vpc-10/memento.json", "sibling");
  BaseCaseHandler::clear_s3(config);
  EXPECT_EQ(keys(), std::set<std::string>{"natgw/123456789012/vpc-10/memento.json"});
  // The single line is from clear_s3; the download before it writes nothing to this logger.
  EXPECT_EQ(logs.messages("corvane.commands.ulvesta"), V{"- Clear S3 backups/" + kRel});
}

// No bucket configured (it used to become an empty name that S3 refused):
// each step logs its alert, sends nothing to S3 and returns.
TEST_F(MirrorMoto, WithoutABucketEveryStepAlertsAndGoesOn) {
  using commands::BaseCaseHandler;
  Json noBucket = registryConfig(logs, base);
  // A JSON null, not an empty string: the settings turn it into std::nullopt, as checked below.
  noBucket["backup"]["s3_bucket"] = nullptr;
  putObject(kPre + "memento.json", "[]\n");
  BaseCaseHandler::clear_s3(noBucket);
  BaseCaseHandler::s3_download(noBucket);
  core::gorvinth settings(noBucket);
  EXPECT_EQ(settings.backup_descriptor.getBucketName(), std::nullopt);
  S3BackupCmdV2 cmd(s3.get(), settings.backup_descriptor);
  cmd.upload();
  // The missing bucket is printed as None, and the heading appears although nothing is cleared.
  EXPECT_EQ(logs.messages("corvane.commands.ulvesta"), V{"- Clear S3 None/" + kRel});
  // In call order: one line from clear_s3, one from s3_download and two from the upload, which
  // writes its heading before it looks at the bucket.
  EXPECT_EQ(logs.messages("corvane.lib.s3"),
            (V{"  **Alert** failed to listAllFiles - no S3 bucket name.",
               "  **Alert** failed to read S3 bucket name for download",
               "- Upload " + vpcFolder() + " to S3",
               "  **Alert** failed to read S3 bucket name for upload"}));
  // The object put at the start is still there, so the clearing did not reach it.
  EXPECT_EQ(keys(), std::set<std::string>{kPre + "memento.json"});
  // The download stopped before making the folder, and the upload did not create it.
  EXPECT_FALSE(fs::exists(vpcFolder()));
}

}  // namespace
}  // namespace corvane::lib::test
