/*
 * Checks what a download from the mirror leaves behind, using the in-memory S3 of the fixture. A
 * test typically seeds objects with put, runs downloadAllFiles or a command's download(), and then
 * compares three views of the run: files below vpcFolder(), the mirror's log lines, and changes(),
 * the requests other than listings. The log comparisons are mostly exact, so wording, indentation
 * and key order are part of the contract being tested.
 */
#include <gtest/gtest.h>

#include "core/Globals.hpp"
#include "lib/s3.hpp"
#include "mirror_fixture.hpp"

namespace corvane::lib::test {
namespace {

using DownloadTest = MirrorTest;
using V = std::vector<std::string>;

// The trailing slash separates this folder from its siblings: a key below vpc-10 also starts with
// the text vpc-1, but not with vpc-1/.
const std::string kDownPre = std::string(MirrorTest::kRel) + "/";

// The VPC's backup descriptor as the settings hand it out.
struct Descriptor {
  // Initialised by position as {base, kRel, kBucket}; all three are strings, so a changed member
  // order would still compile.
  std::string base, rel, bucket;
  std::string getBasePath() const { return base; }
  std::string getRelativePath() const { return rel; }
  std::string getBucketName() const { return bucket; }
};

TEST_F(DownloadTest, FetchesIntoTheSamePlacesAndNeverOverwrites) {
  s3.put(kBucket, kDownPre + "history.json", "remote history");
  s3.put(kBucket, kDownPre + "rt/tag/rtb-1.txt", "rtb");
  s3.put(kBucket, kDownPre + "corvane.log", "remote log");
  // The local text differs from the remote one, so the later read can tell a kept file from an
  // overwritten one.
  writeLocal("corvane.log", "local log");

  S3BackupCmdV2 cmd(&s3, Descriptor{base, kRel, kBucket});
  cmd.download();
  EXPECT_EQ(readLocal("history.json"), "remote history");
  EXPECT_EQ(readLocal("rt/tag/rtb-1.txt"), "rtb");
  EXPECT_EQ(readLocal("corvane.log"), "local log");
  // Index 3 is this logger's fourth message, so an extra message before the command's name shifts
  // it.
  EXPECT_EQ(logs.messages("corvane.lib.haverlock")[3], "S3BackupCmdV2");
  // The heading names the folder without its final slash, which substr cuts off. Keys follow in
  // key order, not in the order they were put.
  EXPECT_EQ(lines(), (V{"- Download S3 backups/" + kDownPre.substr(0, kDownPre.size() - 1) + " to " +
                            vpcFolder(),
                        "  " + kDownPre + "corvane.log", "    file exist - skipped",
                        "  " + kDownPre + "history.json", "  " + kDownPre + "rt/tag/rtb-1.txt"}));
  // corvane.log has no GetObject here: the existing file is noticed before anything is fetched.
  EXPECT_EQ(changes(), (V{"GetObject backups " + kDownPre + "history.json",
                          "GetObject backups " + kDownPre + "rt/tag/rtb-1.txt"}));
}

TEST_F(DownloadTest, ForeignObjectsSkippedByExactEnding) {
  const V skipped = {kDownPre + "a.tfstate", kDownPre + "x/b.backup"};
  // Near misses that must still be fetched: one has the ending in the middle of the name, the
  // others differ only in letter case.
  const V fetched = {kDownPre + "c.tfstate.1", kDownPre + "d.TFSTATE", kDownPre + "e.Backup"};
  for (const auto& k : skipped) s3.put(kBucket, k, "s");
  for (const auto& k : fetched) s3.put(kBucket, k, "f");
  downloadAllFiles(&s3, std::string(kBucket), kRel, base);
  for (const auto& k : skipped) EXPECT_FALSE(fs::exists(base + "/" + k)) << k;
  for (const auto& k : fetched) EXPECT_TRUE(fs::exists(base + "/" + k)) << k;
  // One heading plus three fetched keys gives 4 lines, so objects skipped for their ending leave
  // no trace in the log.
  EXPECT_EQ(lines().size(), 1u + fetched.size());
}

// Keys that do not name a plain path below the VPC folder never reach the
// disk; folder markers are passed over silently.
TEST_F(DownloadTest, UnsafeKeysAndFolderMarkersAreSkipped) {
  // The first key would resolve to the neighbouring folder natgw/123456789012/vpc-2. The others
  // cover climbing from a subfolder, empty segments, a single dot segment and a closing dot-dot
  // segment.
  const V unsafe = {kDownPre + "../vpc-2/history.json", kDownPre + "rt/../../../escape.txt",
                    kDownPre + "/etc/passwd",           kDownPre + "a//b.txt",
                    kDownPre + "./c.txt",               kDownPre + "rt/.."};
  for (const auto& k : unsafe) s3.put(kBucket, k, "evil");
  s3.put(kBucket, kDownPre + "rt/", "");
  s3.put(kBucket, kDownPre, "");
  // Starts with two dots but is an ordinary file name, so the check has to compare whole path
  // segments and not search for dots.
  s3.put(kBucket, kDownPre + "ok/..name", "fine");
  downloadAllFiles(&s3, std::string(kBucket), kRel, base);

  V expected = {"- Download S3 backups/" + std::string(kRel) + " to " + vpcFolder()};
  for (const auto& k : sorted(unsafe)) expected.push_back("  **Alert** skipped unsafe key " + k);
  expected.push_back("  " + kDownPre + "ok/..name");
  // Both sides are sorted, so this fixes which lines appear and how often, but not their order.
  EXPECT_EQ(sorted(lines()), sorted(expected));
  EXPECT_EQ(changes(), V{"GetObject backups " + kDownPre + "ok/..name"});
  EXPECT_FALSE(fs::exists(base + "/natgw/123456789012/vpc-2"));
  EXPECT_FALSE(fs::exists(base + "/escape.txt"));
  for (const auto& r : logs.records())
    if (r.message.find("unsafe") != std::string::npos) {
      EXPECT_EQ(r.level, log::WARNING);
    }
}

// An object that cannot be stored locally is skipped with an Alert; the
// objects after it, history.json among them, are still fetched.
TEST_F(DownloadTest, OneBadObjectIsSkippedAndTheRestDownloaded) {
  // 300 characters exceed the 255 bytes that common Linux file systems allow for one name, which
  // makes creating the file or folder fail.
  const std::string longName = std::string(300, 'b');
  // Listed before a/inside.txt, so by then a is a regular file and no folder of that name can be
  // made.
  s3.put(kBucket, kDownPre + "a", "file a");
  s3.put(kBucket, kDownPre + "a/inside.txt", "needs a folder a");
  s3.put(kBucket, kDownPre + "c.txt.tmp.Ab12Cd", "[half");
  s3.put(kBucket, kDownPre + longName + ".txt", "long file name");
  s3.put(kBucket, kDownPre + "d/" + longName + "/x.txt", "long folder name");
  s3.put(kBucket, kDownPre + "history.json", "[]");
  // Makes memento.json a directory. It does not count as an existing file to skip: the object is
  // tried and fails at the replace step.
  writeLocal("memento.json/keep", "a folder where the object's file would go");
  s3.put(kBucket, kDownPre + "memento.json", "[]");

  downloadAllFiles(&s3, std::string(kBucket), kRel, base);
  EXPECT_EQ(readLocal("a"), "file a");
  EXPECT_EQ(readLocal("history.json"), "[]");
  EXPECT_TRUE(fs::is_directory(vpcFolder() + "/memento.json"));
  const std::string v = vpcFolder();
  // A key is logged before it is tried, so a failure shows as a pair of lines. The temporary file
  // is refused by its name and has only the alert.
  EXPECT_EQ(lines(),
            (V{"- Download S3 backups/" + std::string(kRel) + " to " + v,
               "  " + kDownPre + "a",
               "  " + kDownPre + "a/inside.txt",
               "  **Alert** skipped " + kDownPre + "a/inside.txt: cannot create folder " + v +
                   "/a: Not a directory",
               "  " + kDownPre + longName + ".txt",
               "  **Alert** skipped " + kDownPre + longName +
                   ".txt: cannot create a temporary file for " + v + "/" + longName +
                   ".txt: File name too long",
               "  **Alert** skipped temporary file " + kDownPre + "c.txt.tmp.Ab12Cd",
               "  " + kDownPre + "d/" + longName + "/x.txt",
               "  **Alert** skipped " + kDownPre + "d/" + longName +
                   "/x.txt: cannot create folder " + v + "/d/" + longName +
                   ": File name too long",
               "  " + kDownPre + "history.json",
               "  " + kDownPre + "memento.json",
               "  **Alert** skipped " + kDownPre + "memento.json: cannot replace " + v +
                   "/memento.json: Is a directory"}));
}

// Calls the single-object function directly, so the refusal can't depend on filtering in
// downloadAllFiles. One key climbs out of the prefix, the other is not below it; each gives one
// line and no request.
TEST_F(DownloadTest, DownloadBucketObjRefusesAnUnsafeKeyOnItsOwn) {
  downloadBucketObj(&s3, kBucket, vpcFolder(), kDownPre, kDownPre + "../x.txt");
  downloadBucketObj(&s3, kBucket, vpcFolder(), kDownPre, "elsewhere/x.txt");
  EXPECT_TRUE(s3.calls().empty());
  EXPECT_EQ(lines().size(), 2u);
}

TEST_F(DownloadTest, EmptyMirrorCreatesTheFolderOnly) {
  // Shares the text vpc-1 with the folder under test, so a prefix without the slash would fetch
  // it.
  s3.put(kBucket, "natgw/123456789012/vpc-10/history.json", "sibling");
  downloadAllFiles(&s3, std::string(kBucket), kRel, base);
  EXPECT_TRUE(fs::is_directory(vpcFolder()));
  EXPECT_TRUE(fs::is_empty(vpcFolder()));
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(DownloadTest, DryRunListsAndLogsOnly) {
  s3.put(kBucket, kDownPre + "history.json", "h");
  s3.put(kBucket, kDownPre + "rt/x.txt", "x");
  // Objects skipped by ending are missing from the dry run's list too, so it shows what a real run
  // would try.
  s3.put(kBucket, kDownPre + "y.tfstate", "t");
  core::Globals::dry_run = true;
  downloadAllFiles(&s3, std::string(kBucket), kRel, base);
  EXPECT_FALSE(fs::exists(vpcFolder()));
  EXPECT_EQ(lines(), (V{"- Download S3 backups/" + std::string(kRel) + " to " + vpcFolder(),
                        "  " + kDownPre + "history.json", "  " + kDownPre + "rt/x.txt"}));
  // Listings are still sent in a dry run; changes() leaves them out.
  EXPECT_TRUE(changes().empty());
}

TEST_F(DownloadTest, WithoutBucketOnlyTheAlert) {
  S3BackupCmd cmd(&s3, base, std::nullopt, kRel);
  cmd.download();
  const auto all = logs.messages();
  // Fatal on purpose: the lines below index into the list, up to all[7].
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[3], "S3BackupCmd");
  EXPECT_EQ(all[7], "  **Alert** failed to read S3 bucket name for download");
  EXPECT_EQ(logs.records().back().level, log::WARNING);
  EXPECT_TRUE(s3.calls().empty());
  // Without a bucket the run ends before the folder is made, whereas without a client the folder
  // does appear.
  EXPECT_FALSE(fs::exists(vpcFolder()));
}

TEST_F(DownloadTest, WithoutClientTheFolderIsMadeAndNothingFetched) {
  downloadAllFiles(nullptr, std::string(kBucket), kRel, base);
  EXPECT_TRUE(fs::is_directory(vpcFolder()));
  EXPECT_EQ(lines().back(), "  **Alert** failed to listAllFiles - no access to S3.");
}

}  // namespace
}  // namespace corvane::lib::test
