// Banners as the console shows them, their levels, and prefix removal.
#include <gtest/gtest.h>

#include "core/logging/logging_fixture.hpp"
#include "lib/haverlock.hpp"
#include "platform/log/handlers.hpp"

using namespace corvane;
using corvane::lib::Common;
using Json = nlohmann::ordered_json;

namespace {

// Runs the banner functions of Common and checks their output from two sides: the exact console
// text in err_ and the level of each record caught by a RecordingHandler. SetUp prepares logging
// first and attaches the recorder last, so the recorder holds nothing logged during set-up. A
// banner is a run of separate records, one for each line, which is why the tests count levels as
// well as compare text. The failure tests use the same count to tell how far a banner got before a
// key was missing.
class BannerTest : public corvane::testing::FreshLoggingTest {
 protected:
  void SetUp() override {
    FreshLoggingTest::SetUp();
    Common::initLogLocation(Json{{"log_output_path", "run"}});
    rec_ = std::make_shared<log::RecordingHandler>();
    log::getLogger("corvane.lib.haverlock").addHandler(rec_);
  }
  // Gives one level for each record in logging order, so comparing the vector also checks how many
  // lines a banner has.
  std::vector<int> levels() const {
    std::vector<int> out;
    for (const auto& e : rec_->entries()) out.push_back(e.record.levelno);
    return out;
  }
  std::shared_ptr<log::RecordingHandler> rec_;
};

// The parentheses matter: std::string(45, '#') repeats the character 45 times, while braces would
// make a two-character string.
const std::string kHash(45, '#'), kDash(45, '-'), kPlus(45, '+'), kEq(45, '=');

TEST_F(BannerTest, CommandOptionsAndOperation) {
  Common::logCommandOptions("corvane --yaml_file run.yaml --vpcs vpc-1");
  Common::logOperation("S3BackupCmdV2 100%");
  // One banner is seven records: blank, rule, blank, text, blank, rule, blank. The "%" in the
  // second text must come out as it is, so the message may not be treated as a format.
  EXPECT_EQ(err_.str(), "\n" + kHash + "\n\ncorvane --yaml_file run.yaml --vpcs vpc-1\n\n" + kHash + "\n\n" +
                            "\n" + kDash + "\n\nS3BackupCmdV2 100%\n\n" + kDash + "\n\n");
  std::vector<int> expected(7, log::INFO);
  expected.insert(expected.end(), 7, log::WARNING);
  EXPECT_EQ(levels(), expected);
}

TEST_F(BannerTest, AccountAndRegion) {
  Common::logAccountHeader(Json{{"account_id", 123456789012}, {"role_name", "migration-role"}});
  Common::logRegionHeader(Json{{"region", "us-east-1"}, {"vpcs", Json::array()}});
  // The account number is numeric in the JSON and is printed without quotes. It is too large for
  // 32 bits.
  EXPECT_EQ(err_.str(), "\n" + kPlus + "\n\n    Account ID :  123456789012\n    Role       :  migration-role\n\n" +
                            kPlus + "\n\n" + "\n" + kEq + "\n\n    Region     :  us-east-1\n\n" + kEq + "\n\n");
  // Two text lines make the account banner eight records, against seven for the region.
  std::vector<int> expected(8, log::WARNING);
  expected.insert(expected.end(), 7, log::INFO);
  EXPECT_EQ(levels(), expected);
}

TEST_F(BannerTest, VpcShowsFirstNameAndAssociatedBlocksOnly) {
  // The "env" tag stands before two "Name" tags, so taking the first tag, or the last "Name",
  // would fail. The dropped block lies between two kept ones.
  const Json vpc = Json::parse(R"({
    "VpcId": "vpc-0a1", "Tags": [{"Key": "env", "Value": "prod"}, {"Key": "Name", "Value": "egress"},
                                 {"Key": "Name", "Value": "second"}],
    "CidrBlockAssociationSet": [
      {"CidrBlock": "10.0.0.0/16", "CidrBlockState": {"State": "associated"}},
      {"CidrBlock": "10.1.0.0/16", "CidrBlockState": {"State": "disassociated"}},
      {"CidrBlock": "10.2.0.0/16", "CidrBlockState": {"State": "associated"}}]})");
  Common::logVpcHeader(vpc);
  EXPECT_EQ(err_.str(), "\n" + kDash + "\n\n    Vpc Name : egress\n    Vpc ID   : vpc-0a1\n" +
                            "    CIDRs    : ['10.0.0.0/16', '10.2.0.0/16']\n\n" + kDash + "\n\n");
  // Three text lines and the six lines around them make nine records.
  EXPECT_EQ(levels(), std::vector<int>(9, log::INFO));
}

TEST_F(BannerTest, VpcWithoutNameOrBlocks) {
  // No "Tags" key and tags without a "Name" must give the same banner, with no blank after "Vpc
  // Name :".
  for (const char* doc : {R"({"VpcId": "vpc-1", "CidrBlockAssociationSet": []})",
                          R"({"VpcId": "vpc-1", "Tags": [{"Key": "env", "Value": "x"}], "CidrBlockAssociationSet": []})"}) {
    err_.str("");
    Common::logVpcHeader(Json::parse(doc));
    EXPECT_EQ(err_.str(), "\n" + kDash + "\n\n    Vpc Name :\n    Vpc ID   : vpc-1\n    CIDRs    : []\n\n" +
                              kDash + "\n\n")
        << doc;
  }
}

TEST_F(BannerTest, MissingKeyStopsAfterTheLinesBeforeIt) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* key;
    size_t lines;
  };
  // A valid block list, so that the cases using it get past the blocks and fail at the key they
  // are about.
  const Json assoc = Json::parse(R"([{"CidrBlock": "10.0.0.0/16", "CidrBlockState": {"State": "associated"}}])");
  // The last number is how many records are out when the key is missed. Blank, rule and blank give
  // 3 before the account id; the account line makes it 4 before the role. Blocks and the name tag
  // are read before the first line, hence 0.
  const Case cases[] = {
      {"account id", [] { Common::logAccountHeader(Json{{"role_name", "r"}}); }, "account_id", 3},
      {"role", [] { Common::logAccountHeader(Json{{"account_id", "1"}}); }, "role_name", 4},
      {"region", [] { Common::logRegionHeader(Json::object()); }, "region", 3},
      {"vpc id", [&] { Common::logVpcHeader(Json{{"CidrBlockAssociationSet", assoc}}); }, "VpcId", 4},
      {"blocks", [] { Common::logVpcHeader(Json{{"VpcId", "vpc-1"}}); }, "CidrBlockAssociationSet", 0},
      {"block state",
       [] { Common::logVpcHeader(Json::parse(R"({"VpcId": "v", "CidrBlockAssociationSet": [{"CidrBlock": "x"}]})")); },
       "CidrBlockState", 0},
      {"name tag value",
       [&] { Common::logVpcHeader(Json{{"VpcId", "v"}, {"Tags", Json::parse(R"([{"Key": "Name"}])")},
                                       {"CidrBlockAssociationSet", assoc}}); },
       "Value", 0},
  };
  for (const auto& c : cases) {
    rec_->clear();
    try {
      c.call();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const KeyError& e) {
      EXPECT_EQ(e.key(), c.key) << c.name;
    }
    EXPECT_EQ(rec_->entries().size(), c.lines) << c.name;
  }
}

TEST(RemovePrefixTest, Table) {
  struct Case {
    const char* text;
    const char* prefix;
    const char* result;
  };
  // A prefix that does not match, is empty or is longer than the text leaves the text unchanged.
  const Case cases[] = {
      {"a/b/c", "a/", "b/c"},
      {"a/b/c", "x/", "a/b/c"},
      {"a/b/c", "", "a/b/c"},
      {"a/", "a/b/c", "a/"},
      {"backup/vpc-1/history.json", "backup/", "vpc-1/history.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(Common::remove_prefix(c.text, c.prefix), c.result) << c.text << " " << c.prefix;
}

}  // namespace
