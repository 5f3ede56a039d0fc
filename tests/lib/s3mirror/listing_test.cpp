/*
 * Checks how the mirror walks a bucket listing and what is built on that walk. listAllFiles hands
 * keys to a callback page by page, and the tests compare the keys seen with the requests recorded
 * by the in-memory S3. deleteFolder and removeDeletedFilesInS3 are covered for a missing bucket,
 * and deleteFolder also for page limits, neighbouring keys and dry runs.
 */
#include <gtest/gtest.h>

#include "core/Globals.hpp"
#include "lib/s3.hpp"
#include "mirror_fixture.hpp"

namespace corvane::lib::test {
namespace {

using ListingTest = MirrorTest;
using V = std::vector<std::string>;

const std::string kListPre = std::string(MirrorTest::kRel) + "/";

TEST_F(ListingTest, FollowsEveryPageAndStopsAtTheLast) {
  for (const auto& k : {"a", "b", "c", "d", "e"}) s3.put(kBucket, kListPre + k, k);
  s3.put(kBucket, "zzz", "outside");
  // Five keys in pages of two give a b, c d and e, hence three requests. In the recorded calls, t=
  // holds the last key of the page before: empty, then b, then d.
  s3.setPageSize(2);
  struct Case {
    std::string contains;
    V keys;
  };
  for (const auto& c : std::vector<Case>{
           {"", {kListPre + "a", kListPre + "b", kListPre + "c", kListPre + "d", kListPre + "e"}},
           {"d", {kListPre + "d"}}}) {
    SCOPED_TRACE(c.contains);
    // Drops the previous case's requests, so that both cases can be compared with the same three
    // calls. The filter "d" narrows the keys handed on but does not shorten the paging.
    s3.clearCalls();
    V seen;
    listAllFiles(
        &s3, std::string(kBucket), kListPre,
        [&](const std::string& key, const std::string& lm) {
          seen.push_back(key);
          EXPECT_FALSE(lm.empty());
        },
        c.contains);
    EXPECT_EQ(seen, c.keys);
    EXPECT_EQ(s3.calls(), (V{"ListObjectsV2 backups p=" + kListPre + " t=",
                             "ListObjectsV2 backups p=" + kListPre + " t=" + kListPre + "b",
                             "ListObjectsV2 backups p=" + kListPre + " t=" + kListPre + "d"}));
  }
}

TEST_F(ListingTest, PagesAreRequestedOnlyAsTheyAreConsumed) {
  for (const auto& k : {"a", "b", "c"}) s3.put(kBucket, kListPre + k, k);
  s3.setPageSize(1);
  V order;
  listAllFiles(&s3, std::string(kBucket), kListPre, [&](const std::string& key, const std::string&) {
    // Records how many requests had been sent when the key arrived. Collecting all pages first
    // would give 3: for every key instead of 1:, 2:, 3:.
    order.push_back(std::to_string(s3.calls().size()) + ":" + key);
  });
  EXPECT_EQ(order, (V{"1:" + kListPre + "a", "2:" + kListPre + "b", "3:" + kListPre + "c"}));
}

TEST_F(ListingTest, WithoutClientAnAlertAndNothing) {
  int n = 0;
  listAllFiles(nullptr, std::string(kBucket), "", [&](const auto&, const auto&) { ++n; });
  EXPECT_EQ(n, 0);
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].level, log::WARNING);
  EXPECT_EQ(logs.records()[0].message, "  **Alert** failed to listAllFiles - no access to S3.");
}

// No bucket configured: the listing, the folder removal and the removal of
// stale objects each log the alert and go on; nothing is sent.
TEST_F(ListingTest, WithoutBucketAnAlertAndNothing) {
  s3.put(kBucket, kListPre + "a", "x");
  int n = 0;
  listAllFiles(&s3, std::nullopt, "", [&](const auto&, const auto&) { ++n; });
  deleteFolder(&s3, std::nullopt, kRel);
  // With the local folder in place, the missing bucket is what stops the removal of stale objects.
  fs::create_directories(vpcFolder());
  removeDeletedFilesInS3(&s3, std::nullopt, base, kRel);
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(s3.calls().empty());
  // One identical line from each of the three calls.
  EXPECT_EQ(lines(), V(3, "  **Alert** failed to listAllFiles - no S3 bucket name."));
  for (const auto& r : logs.records()) EXPECT_EQ(r.level, log::WARNING);
}

TEST_F(ListingTest, DeleteFolderRemovesOnlyInsideTheFolderOverEveryPage) {
  // Unlike the download, deleteFolder spares neither a .tfstate object nor a folder marker such as
  // e/.
  const V inside = {kListPre + "a", kListPre + "b/c", kListPre + "d.tfstate", kListPre + "e/"};
  for (const auto& k : inside) s3.put(kBucket, k, "x");
  s3.put(kBucket, "natgw/123456789012/vpc-10/a", "sibling");
  s3.put(kBucket, "natgw/123456789012/vpc-1", "the folder's own name");
  // Four objects in pages of three need a second page, so deleting the first page's keys must not
  // lose the rest.
  s3.setPageSize(3);
  deleteFolder(&s3, std::string(kBucket), kRel);
  EXPECT_EQ(s3.keys(kBucket),
            (V{"natgw/123456789012/vpc-1", "natgw/123456789012/vpc-10/a"}));
  V expected;
  for (const auto& k : inside) expected.push_back("  " + k);
  EXPECT_EQ(lines(), expected);
}

TEST_F(ListingTest, DeleteFolderDryRunListsOnly) {
  s3.put(kBucket, kListPre + "a", "x");
  core::Globals::dry_run = true;
  deleteFolder(&s3, std::string(kBucket), kRel);
  // The line is the same as in a real run; only the bucket's content shows the difference.
  EXPECT_EQ(lines(), V{"  " + kListPre + "a"});
  EXPECT_EQ(s3.keys(kBucket), V{kListPre + "a"});
}

}  // namespace
}  // namespace corvane::lib::test
