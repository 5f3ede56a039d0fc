/*
 * Checks how uploadAllFiles makes the S3 objects under one key prefix match a local folder. Tests
 * lay out files with writeLocal, seed objects with s3.put, run the upload, then compare the stored
 * keys, the recorded calls and the log lines. The upload works in two phases: it puts the files,
 * then removes the objects that have no local counterpart, so a failed put leaves the stale
 * objects in place. Several rules keep an object that would otherwise count as stale: symbolic
 * links, unreadable records, Terraform state names and a missing local folder.
 */
#include <gtest/gtest.h>

#include "core/Globals.hpp"
#include "lib/s3.hpp"
#include "mirror_fixture.hpp"
#include "platform/awssdk/aws_error.hpp"

namespace corvane::lib::test {
namespace {

using UploadTest = MirrorTest;
using V = std::vector<std::string>;

// Start of each key the upload may write or remove. The closing slash ends the folder name, so the
// file's path below the folder can be appended as it is.
const std::string kUpPre = std::string(MirrorTest::kRel) + "/";

TEST_F(UploadTest, KeyIsThePathBelowTheBaseFolder) {
  writeLocal("rt/s1/rtb-1.txt", "{\"RouteTableId\": \"rtb-1\"}");
  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  EXPECT_EQ(s3.get(kBucket, kUpPre + "rt/s1/rtb-1.txt"), "{\"RouteTableId\": \"rtb-1\"}");
  // The log names the full local path and then bucket/key, while the key itself holds nothing of
  // base.
  EXPECT_EQ(lines(), (V{"- Upload " + vpcFolder() + " to S3",
                        "  " + vpcFolder() + "/rt/s1/rtb-1.txt to backups/" + kUpPre +
                            "rt/s1/rtb-1.txt"}));
  EXPECT_EQ(changes(), V{"PutObject backups " + kUpPre + "rt/s1/rtb-1.txt"});
}

TEST_F(UploadTest, BaseFolderWithTrailingSlashGivesTheSameKeys) {
  writeLocal("history.json", "[]\n");
  uploadAllFiles(&s3, base + "/", kRel, std::string(kBucket));
  EXPECT_EQ(s3.keys(kBucket), V{kUpPre + "history.json"});
  // The extra slash shows up in the logged paths as "//" but must not reach the keys, or a second
  // run with another spelling of base would store everything twice.
  EXPECT_EQ(lines(), (V{"- Upload " + base + "//" + kRel + " to S3",
                        "  " + base + "//" + kRel + "/history.json to backups/" + kUpPre +
                            "history.json"}));
}

TEST_F(UploadTest, EveryFileAtAnyDepthHiddenOnesTooButNoFolders) {
  writeLocal("history.json", "[]\n");
  writeLocal("corvane.log", "log");
  writeLocal("rt/tag/.hidden", "x");
  writeLocal("pre_merge/memento.json", "[]\n");
  // Folders without files have no object to stand for them, so neither "empty" nor "deeper" may
  // appear among the keys.
  fs::create_directories(vpcFolder() + "/empty/deeper");
  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  EXPECT_EQ(s3.keys(kBucket), (V{kUpPre + "corvane.log", kUpPre + "history.json",
                                 kUpPre + "pre_merge/memento.json", kUpPre + "rt/tag/.hidden"}));
  // The files of a folder come before those of its sub-folders.
  const auto& calls = changes();
  // Gives the position of a put in the order of calls. A put that is absent would give
  // calls.size(), which still passes as the right-hand side of EXPECT_LT; the key comparison above
  // rules that out.
  auto at = [&](const std::string& k) {
    return std::find(calls.begin(), calls.end(), "PutObject backups " + kUpPre + k) - calls.begin();
  };
  EXPECT_LT(at("history.json"), at("rt/tag/.hidden"));
  EXPECT_LT(at("corvane.log"), at("pre_merge/memento.json"));
}

// A link is never followed, to a file or to a folder: neither is uploaded,
// each is named in an Alert line. What a link stands for is not known to be
// gone, so its object, and every object below a linked folder, stays (a
// memento.json made a link must not cost S3 its copy); a key with nothing
// local is still stale.
TEST_F(UploadTest, SymlinksAreSkippedWithAnAlertAndTheirObjectsStay) {
  writeLocal("real.txt", "{}");
  // The link targets sit beside the mirrored folder, not in it, so their contents could be
  // uploaded only by following a link.
  fs::create_directories(base + "/outside");
  std::ofstream(base + "/outside/secret.txt") << "s";
  std::ofstream(base + "/outside/memento.json") << "[]";
  fs::create_symlink(base + "/outside/secret.txt", vpcFolder() + "/link.txt");
  fs::create_symlink(base + "/outside/memento.json", vpcFolder() + "/memento.json");
  fs::create_directory_symlink(base + "/outside", vpcFolder() + "/dirlink");
  // The two keys below dirlink match no file in the linked folder, which holds secret.txt and
  // memento.json. They are kept because of their path alone, without a look behind the link.
  const V kept = {kUpPre + "dirlink/rtb-1.txt", kUpPre + "dirlink/s1/rtb-2.txt", kUpPre + "link.txt",
                  kUpPre + "memento.json"};
  for (const std::string& key : kept) s3.put(kBucket, key, "uploaded before");
  // Begins with "dirlink" but does not lie below "dirlink/". It must go, so the protection of a
  // linked folder has to compare up to the slash and not just the leading characters.
  s3.put(kBucket, kUpPre + "dirlinked.txt", "stale");
  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  EXPECT_EQ(s3.keys(kBucket), sorted({kept[0], kept[1], kept[2], kept[3], kUpPre + "real.txt"}));
  for (const std::string& key : kept) EXPECT_EQ(s3.get(kBucket, key), "uploaded before");
  // Both sides are sorted because entries of one folder come in no fixed order.
  EXPECT_EQ(sorted(lines()),
            sorted({"- Upload " + vpcFolder() + " to S3",
                    "  **Alert** skipped symbolic link " + vpcFolder() + "/dirlink",
                    "  **Alert** skipped symbolic link " + vpcFolder() + "/link.txt",
                    "  **Alert** skipped symbolic link " + vpcFolder() + "/memento.json",
                    "  " + vpcFolder() + "/real.txt to backups/" + kUpPre + "real.txt",
                    "- Remove from S3:", "  delete " + kUpPre + "dirlinked.txt"}));
  for (const auto& r : logs.records())
    if (r.message.find("**Alert**") != std::string::npos) { EXPECT_EQ(r.level, log::WARNING); }
}

// A writer killed between create and rename leaves "<name>.tmp.XXXXXX": it
// is no record, so it is not uploaded, and an earlier upload of one is stale.
TEST_F(UploadTest, LeftOverTemporaryFilesAreNotUploaded) {
  writeLocal("history.json", "[]\n");
  writeLocal("history.json.tmp.Ab12Cd", "[half");
  // Has no local counterpart, whereas the temporary file above has only a local side; together
  // they cover the skipping and the removal.
  s3.put(kBucket, kUpPre + "rt/rtb-1.txt.tmp.x9Y8z7", "[half");
  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  EXPECT_EQ(s3.keys(kBucket), V{kUpPre + "history.json"});
  EXPECT_EQ(sorted(lines()),
            sorted({"- Upload " + vpcFolder() + " to S3",
                    "  **Alert** skipped temporary file " + vpcFolder() + "/history.json.tmp.Ab12Cd",
                    "  " + vpcFolder() + "/history.json to backups/" + kUpPre + "history.json",
                    "- Remove from S3:", "  delete " + kUpPre + "rt/rtb-1.txt.tmp.x9Y8z7"}));
}

// A stored record (every "*.json" and "*.txt" file: histories, NAT gateway
// backups, route-table snapshots) that the loader refuses is not uploaded:
// the mirror's copy, maybe the only good one, stays, and so does the local
// file for the operator. Every other file, records or not, goes up as ever.
TEST_F(UploadTest, UnreadableRecordsAreNotUploadedAndTheirObjectsStay) {
  // The four damaged records differ in kind: cut off after a key, a thousand unclosed brackets, an
  // empty file, and cut off inside a string.
  writeLocal("memento.json", "[{\"classname\": ");
  writeLocal("3_az_affinity/history.json", std::string(1000, '['));
  writeLocal("nat/nat-1.txt", "");
  writeLocal("rt/s1/rtb-2.txt", "{\"RouteTableId\": \"rtb-");
  // An empty object is readable JSON and is uploaded, unlike the empty file nat-1.txt.
  writeLocal("rt/rtb-1.txt", "{}");
  writeLocal("corvane.log", "not json, not a record");
  // Contains "memento.json" but ends in ".log", so it is not held to the record check: the end of
  // the name decides.
  writeLocal("notes/memento.json.log", "not json, not a history");
  const V damaged = {"memento.json", "3_az_affinity/history.json", "nat/nat-1.txt", "rt/s1/rtb-2.txt"};
  for (const std::string& rel : damaged) s3.put(kBucket, kUpPre + rel, "good " + rel);
  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  for (const std::string& rel : damaged) EXPECT_EQ(s3.get(kBucket, kUpPre + rel), "good " + rel);
  // The complete list of changing calls also proves that no damaged record's object was deleted.
  EXPECT_EQ(sorted(changes()), (V{"PutObject backups " + kUpPre + "corvane.log",
                                  "PutObject backups " + kUpPre + "notes/memento.json.log",
                                  "PutObject backups " + kUpPre + "rt/rtb-1.txt"}));
  int alerts = 0;
  // Compares only the start of each line, since the loader's reason follows the colon. Each
  // damaged file should match one line, giving 4.
  for (const std::string& line : lines())
    for (const std::string& rel : damaged)
      if (line.starts_with("  **Alert** " + vpcFolder() + "/" + rel + " is not uploaded, S3 keeps its copy: ")) ++alerts;
  EXPECT_EQ(alerts, 4) << ::testing::PrintToString(lines());
  EXPECT_TRUE(fs::exists(vpcFolder() + "/memento.json"));
}

TEST_F(UploadTest, StaleObjectsAreRemovedOthersLeftAlone) {
  writeLocal("history.json", "[]\n");
  // The first two lie under the prefix without a local file and survive by their names; the last
  // two lie outside the prefix.
  const V survivors = {kUpPre + "state/main.tfstate", kUpPre + "terraform.backup",
                       "natgw/123456789012/vpc-10/rt/a.txt", "other/key"};
  for (const auto& k : survivors) s3.put(kBucket, k, "keep");
  // The key "rt/" ends in a slash, as a folder marker does, and is removed like any other stale
  // key.
  for (const auto& k : {"gone.txt", "rt/old/rtb-9.txt", "rt/"}) s3.put(kBucket, kUpPre + k, "old");

  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  EXPECT_EQ(s3.keys(kBucket), sorted({survivors[0], survivors[1], survivors[2], survivors[3],
                                      kUpPre + "history.json"}));
  const V all = lines();
  // Six lines are expected: the upload heading, one file, the removal heading and three deletions.
  // The last four are the removal part, in key order.
  const V tail(all.end() - 4, all.end());
  EXPECT_EQ(tail, (V{"- Remove from S3:", "  delete " + kUpPre + "gone.txt",
                     "  delete " + kUpPre + "rt/", "  delete " + kUpPre + "rt/old/rtb-9.txt"}));
}

TEST_F(UploadTest, NothingStaleWritesNoRemovalLine) {
  writeLocal("a.txt", "{}");
  s3.put(kBucket, kUpPre + "keep.tfstate", "t");
  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  // The heading and one file. A removal heading without deletions would make it three.
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(UploadTest, EmptyLocalFolderEmptiesTheMirror) {
  // The folder has to exist: without it the upload stops and removes nothing, as the next test
  // shows.
  fs::create_directories(vpcFolder());
  s3.put(kBucket, kUpPre + "a.txt", "a");
  s3.put(kBucket, kUpPre + "b/c.txt", "c");
  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  EXPECT_TRUE(s3.keys(kBucket).empty());
}

// A missing local folder is not an empty one: the mirror stays as it is.
TEST_F(UploadTest, MissingLocalFolderLeavesTheMirrorAlone) {
  s3.put(kBucket, kUpPre + "history.json", "h");
  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  EXPECT_EQ(s3.keys(kBucket), V{kUpPre + "history.json"});
  // Not even a listing is sent, so the check of the local folder comes before the first call to
  // S3.
  EXPECT_TRUE(s3.calls().empty());
  EXPECT_EQ(lines(), (V{"- Upload " + vpcFolder() + " to S3",
                        "  **Alert** " + vpcFolder() + " not found, S3 left unchanged"}));
}

TEST_F(UploadTest, DryRunLogsEverythingAndChangesNothing) {
  writeLocal("new.txt", "{}");
  s3.put(kBucket, kUpPre + "stale.txt", "s");
  core::Globals::dry_run = true;
  uploadAllFiles(&s3, base, kRel, std::string(kBucket));
  // The same lines as a real run would write, deletions included, so the operator can read the
  // plan from them.
  EXPECT_EQ(lines(), (V{"- Upload " + vpcFolder() + " to S3",
                        "  " + vpcFolder() + "/new.txt to backups/" + kUpPre + "new.txt",
                        "- Remove from S3:", "  delete " + kUpPre + "stale.txt"}));
  EXPECT_TRUE(changes().empty());
  EXPECT_EQ(s3.keys(kBucket), V{kUpPre + "stale.txt"});
  EXPECT_FALSE(s3.calls().empty()) << "the listing is still sent";
}

TEST_F(UploadTest, WithoutBucketOrClient) {
  writeLocal("a.txt", "a");
  // The folder has a file, so the missing bucket name alone stops the upload.
  S3BackupCmd noBucket(&s3, base, std::nullopt, kRel);
  noBucket.upload();
  EXPECT_EQ(logs.messages(), (V{"", std::string(45, '-'), "", "S3BackupCmd", "",
                                std::string(45, '-'), "", "- Upload " + vpcFolder() + " to S3",
                                "  **Alert** failed to read S3 bucket name for upload"}));
  // This alert is logged at INFO, unlike the alerts for skipped links, which are WARNING.
  EXPECT_EQ(logs.records().back().level, log::INFO);
  EXPECT_TRUE(s3.calls().empty());

  logs.clear();
  // Without a client the function returns before it logs anything; the log was cleared so that
  // this shows.
  uploadAllFiles(nullptr, base, kRel, std::string(kBucket));
  EXPECT_TRUE(logs.records().empty());
}

TEST_F(UploadTest, FailedUploadStopsBeforeLaterFilesAndAnyRemoval) {
  // Both contents are valid JSON because ".txt" files pass the record check. The folder's own file
  // goes first, so a.txt is stored before sub/b.txt fails.
  writeLocal("a.txt", "[1]");
  writeLocal("sub/b.txt", "[2]");
  s3.put(kBucket, kUpPre + "stale.txt", "s");
  s3.failNext("PutObject backups " + kUpPre + "sub/b.txt", "AccessDenied");
  EXPECT_THROW(uploadAllFiles(&s3, base, kRel, std::string(kBucket)), aws::AwsError);
  EXPECT_EQ(s3.get(kBucket, kUpPre + "a.txt"), "[1]") << "done before the failure stays done";
  EXPECT_EQ(s3.get(kBucket, kUpPre + "stale.txt"), "s");
}

}  // namespace
}  // namespace corvane::lib::test
