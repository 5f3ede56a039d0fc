// Route-table snapshots: where the files go, what they hold, tagging, and a
// table that could not be saved stopping the snapshot.
#include "lib/kettlewyn.hpp"
#include "lib/kettlewyn/kettlewyn_fixture.hpp"

namespace corvane::lib::kettlewyn {
namespace {

using Snapshots = KettlewynTest;

// The listing request as the fixture records it, action first and then its parameters. The paging
// test appends the page token to this same text, so the filter has to be repeated on later pages.
const std::string kListRequest = "DescribeRouteTables Filter.1.Name=vpc-id Filter.1.Value.1=vpc-1";

// The table has two routes through the same gateway, so it is met twice in one run. The first
// route creates the folder and the file, and the second finds the file and skips it, which is why
// only one request by id is expected. An empty tag adds no folder level, and the version "V1" gets
// the v2 layout, so the match on "v1" is case-sensitive.
TEST_F(Snapshots, FolderOfEachLayout) {
  struct Case {
    const char* name;
    std::string tag, version, file;
  };
  const Case cases[] = {
      {"V2EmptyTag", "", "v2", "rt/rtb-1.txt"},
      {"V2Tagged", "s1", "v2", "rt/s1/rtb-1.txt"},
      {"V1EmptyTag", "", "v1", "vpc-1/rt/rtb-1.txt"},
      {"MisspeltIsV2", "s1", "V1", "rt/s1/rtb-1.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // V2Tagged and MisspeltIsV2 expect the same relative path. A base named after the case keeps
    // one from finding the other's file and logging a skip where a creation is expected.
    const std::string base = dir() + "/" + c.name;
    caller_->answer(r::routeTables({{"rtb-1", {{"0.0.0.0/0", "nat-a"}, {"10.0.0.0/8", "nat-a"}}}}));
    // Replies are used in the order queued: the one above answers the listing, this one the
    // request by id.
    caller_->answer(r::routeTables({{"rtb-1", {{"0.0.0.0/0", "nat-a"}, {"10.0.0.0/8", "nat-a"}}}}));
    backupAllRtbs(*ec2_, base, "vpc-1", nullptr, {"nat-a"}, c.tag, c.version);
    const std::string file = base + "/" + c.file;
    const std::string folder = file.substr(0, file.rfind('/') + 1);
    // The logged folder ends in a slash only when the tag is empty: <base>/rt/ without a tag, but
    // <base>/rt/s1 with one.
    const std::string shown = c.tag.empty() ? folder : folder.substr(0, folder.size() - 1);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(requests(), (Lines{kListRequest, "DescribeRouteTables RouteTableId.1=rtb-1"}));
    EXPECT_EQ(logLines(), (Lines{"INFO:- Backup route tables", "INFO:  backup route 0.0.0.0/0 to nat-a in rtb-1",
                                 "INFO:    Backup directory " + shown + " doesn't exist, creating.",
                                 "INFO:    Saving route table to " + file,
                                 "INFO:  backup route 10.0.0.0/8 to nat-a in rtb-1",
                                 "INFO:    File " + file + " already exists. Skipping backup."}));
  }
}

TEST_F(Snapshots, FileIsTheTableAsDescribedIndentedAndWrittenOnce) {
  // This reply to the request by id holds a local route and a Name tag that the listing below
  // lacks, so matching the golden file shows that the saved text comes from this reply. The name
  // ends in a two-byte UTF-8 character, which covers non-ASCII text too.
  const std::string table = r::routeTables(
      {{"rtb-1", {{"0.0.0.0/0", "nat-a"}, {"10.0.0.0/16", "local"}}, {{"Name", "priv\xc3\xa9"}}}});
  caller_->answer(r::routeTables({{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}, {"rtb-2", {{"0.0.0.0/0", "igw-1"}}}}));
  caller_->answer(table);
  backupAllRtbs(*ec2_, dir(), "vpc-1", nullptr, {"nat-a"}, "s1", "v2");
  const std::string golden =
      readFile(std::string(CORVANE_SOURCE_DIR) + "/tests/lib/kettlewyn/golden/rtb-1.txt");
  EXPECT_EQ(readFile(dir() + "/rt/s1/rtb-1.txt"), golden);
  // The only route of rtb-2 goes to igw-1, which is not among the gateways passed in, so the table
  // is not saved.
  EXPECT_FALSE(fs::exists(dir() + "/rt/s1/rtb-2.txt"));
  // Taken again later: the first record stays, EC2 is not asked for it.
  caller_->answer(r::routeTables({{"rtb-1", {{"0.0.0.0/0", "nat-b"}}}}));
  // The live route now goes to nat-b, so nat-b is passed as well. Otherwise the table would be
  // passed over for its gateway, and the existing file would not be what stops the second save.
  backupAllRtbs(*ec2_, dir(), "vpc-1", nullptr, {"nat-a", "nat-b"}, "s1", "v2");
  EXPECT_EQ(readFile(dir() + "/rt/s1/rtb-1.txt"), golden);
  // Two calls from the first run, plus the listing of the second.
  EXPECT_EQ(caller_->calls().size(), 3u);
}

TEST_F(Snapshots, EveryPageOfTheListingIsWalked) {
  // The first page holds no table with a matching route, so rtb-2 can be found only by following
  // the token "more".
  caller_->answer(r::routeTables({{"rtb-1", {{"0.0.0.0/0", "igw-1"}}}}, "more"));
  caller_->answer(r::routeTables({{"rtb-2", {{"0.0.0.0/0", "nat-a"}}}}));
  caller_->answer(r::routeTables({{"rtb-2", {{"0.0.0.0/0", "nat-a"}}}}));
  backupAllRtbs(*ec2_, dir(), "vpc-1", nullptr, {"nat-a"}, "", "v2");
  EXPECT_EQ(requests(), (Lines{kListRequest, kListRequest + " NextToken=more", "DescribeRouteTables RouteTableId.1=rtb-2"}));
  EXPECT_TRUE(fs::exists(dir() + "/rt/rtb-2.txt"));
}

TEST_F(Snapshots, TaggingOfNatTables) {
  const Json tag = {{"key", "corvane"}, {"value", "yes"}};
  struct Case {
    const char* name;
    Json rtTag;
    std::vector<r::Table> tables;
    bool refuse;
    std::string createTags;  // "" when no CreateTags is expected
    // The last log lines expected; when empty, the log is not checked.
    Lines tail;
  };
  // A table is tagged when it has a route through a listed gateway and does not already carry the
  // key with the same value. In the third case rtb-1 has the value "no" and rtb-2 has no tag, so
  // both go into one CreateTags, while rtb-3 is left out because nat-other is not listed.
  const Case cases[] = {
      {"NoTagNoRequest", nullptr, {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}}, false, "", {}},
      {"AllTaggedNoRequest", tag, {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}, {{"corvane", "yes"}}}}, false, "", {}},
      {"OtherValueAndUntaggedAreTagged", tag,
       {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}, {{"corvane", "no"}}},
        {"rtb-2", {{"0.0.0.0/0", "nat-a"}}},
        {"rtb-3", {{"0.0.0.0/0", "nat-other"}}}},
       false, "CreateTags ResourceId.1=rtb-1 ResourceId.2=rtb-2 Tag.1.Key=corvane Tag.1.Value=yes", {}},
      {"RefusedIsAnErrorLineOnly", tag,
       {{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}, {"rtb-2", {{"0.0.0.0/0", "nat-a"}}}}, true,
       "CreateTags ResourceId.1=rtb-1 ResourceId.2=rtb-2 Tag.1.Key=corvane Tag.1.Value=yes",
       {"ERROR:  **Error** fail to tag route tables ['rtb-1', 'rtb-2']"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    // Every snapshot file exists already, so only the listing is asked.
    for (const auto& t : c.tables) write(dir() + "/" + c.name + "/rt/" + t.id + ".txt", "{}");
    caller_->answer(r::routeTables(c.tables));
    // A reply is queued only where a CreateTags is expected. The refusal must not throw out of the
    // backup, since nothing here catches it.
    if (c.refuse) caller_->answerError(400, r::error("UnauthorizedOperation", "no"));
    else if (!c.createTags.empty()) caller_->answer(r::ok("CreateTags"));
    backupAllRtbs(*ec2_, dir() + "/" + c.name, "vpc-1", c.rtTag, {"nat-a"}, "", "v2");
    Lines expected{kListRequest};
    if (!c.createTags.empty()) expected.push_back(c.createTags);
    // The exact match also shows that tables whose files already exist are still tagged.
    EXPECT_EQ(requests(), expected);
    Lines lines = logLines();
    // The minimum keeps the start from falling before the first line when the log is shorter than
    // the expected tail; the comparison then fails normally.
    Lines tail(lines.end() - static_cast<long>(std::min(lines.size(), c.tail.size())), lines.end());
    EXPECT_EQ(tail, c.tail);
  }
}

TEST_F(Snapshots, TableThatCouldNotBeSavedStopsTheSnapshot) {
  caller_->answer(r::routeTables({{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}, {"rtb-2", {{"0.0.0.0/0", "nat-a"}}}}));
  // Answers the request for rtb-1; the next reply serves rtb-2, which must still be saved although
  // the run ends in an error.
  caller_->answerError(400, r::error("InvalidRouteTableID.NotFound", "gone"));
  caller_->answer(r::routeTables({{"rtb-2", {{"0.0.0.0/0", "nat-a"}}}}));
  const Json tag = {{"key", "k"}, {"value", "v"}};
  try {
    backupAllRtbs(*ec2_, dir(), "vpc-1", tag, {"nat-a"}, "s1", "v2");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "The route tables ['rtb-1'] are missing from the snapshot " + dir() + "/rt/s1");
  }
  EXPECT_TRUE(fs::exists(dir() + "/rt/s1/rtb-2.txt"));
  // The walk went on; nothing was tagged.
  EXPECT_EQ(requests().size(), 3u);
  Lines lines = logLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ERROR:    The VPC route tables backup has failed"), lines.end());

  // In a dry run nothing is written and nothing is missing.
  fresh();
  fakes::setDryRun(*ec2_);
  caller_->answer(r::routeTables({{"rtb-1", {{"0.0.0.0/0", "nat-a"}}}}));
  backupAllRtbs(*ec2_, dir() + "/dry", "vpc-1", tag, {"nat-a"}, "s1", "v2");
  // The listing is still read in a dry run, but there is no request by id and no CreateTags,
  // although a tag is passed.
  EXPECT_EQ(requests(), (Lines{kListRequest}));
  EXPECT_EQ(logLines(), (Lines{"INFO:- Backup route tables", "INFO:  backup route 0.0.0.0/0 to nat-a in rtb-1"}));
  EXPECT_FALSE(fs::exists(dir() + "/dry"));
}

}  // namespace
}  // namespace corvane::lib::kettlewyn
