// Common::checkEipUsage with recorded EC2 replies: its log lines, and the
// stop with status 1 on a shortage.
#include <gtest/gtest.h>

#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "lib/haverlock.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/handlers.hpp"

namespace corvane::lib {
namespace {

using testing::RecordedQueryCaller;

// The argument goes in as raw XML, so an empty one gives an attribute that is present but holds no
// value.
std::string attributes(const std::string& valueElement) {
  return "<DescribeAccountAttributesResponse><requestId>r</requestId><accountAttributeSet><item>"
         "<attributeName>vpc-max-elastic-ips</attributeName><attributeValueSet>" +
         valueElement + "</attributeValueSet></item></accountAttributeSet></DescribeAccountAttributesResponse>";
}

std::string limitOf(const std::string& value) {
  return attributes("<item><attributeValue>" + value + "</attributeValue></item>");
}

std::string addresses(int count) {
  std::string body = "<DescribeAddressesResponse><requestId>r</requestId><addressesSet>";
  for (int i = 0; i < count; ++i) {
    body += "<item><publicIp>198.51.100." + std::to_string(i + 1) + "</publicIp><domain>vpc</domain></item>";
  }
  return body + "</addressesSet></DescribeAddressesResponse>";
}

class CheckEipUsage : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    log::getLogger("corvane.lib.haverlock").addHandler(rec_);
    // The tests compare the INFO lines too, not just the error.
    log::getLogger("corvane.lib.haverlock").setLevel(log::INFO);
  }
  void TearDown() override { resetProcessState(); }

  // Runs the check; returns the status of a stop, or -1 when it returned.
  int run(const std::string& attributesReply, int inUse, int required) {
    // The replies are queued in the order the check asks for them, the account attribute first and
    // the addresses second. Swapped, each request would get the other's reply.
    caller_->answer(attributesReply);
    caller_->answer(addresses(inUse));
    aws::Ec2Client ec2(caller_);
    // Only ProcessExit is turned into a return value; an AWS or transport error would go on to the
    // test. The -1 for a normal return cannot be mistaken for the status 1 of a shortage.
    try {
      Common::checkEipUsage(ec2, required);
      return -1;
    } catch (const ProcessExit& e) {
      return e.status;
    }
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& e : rec_->entries()) {
      // Every level but ERROR is labelled INFO. The messages' own indent follows the label's
      // blank, which is why the expected lines have three blanks after the level.
      out.push_back(std::string(e.record.levelno == log::ERROR ? "ERROR " : "INFO ") + e.record.message);
    }
    return out;
  }

  std::shared_ptr<RecordedQueryCaller> caller_ = std::make_shared<RecordedQueryCaller>();
  std::shared_ptr<log::RecordingHandler> rec_ = std::make_shared<log::RecordingHandler>();
};

// The boundary case: 5 - 3 leaves 2 and 2 are required, so an exact fit passes. It also pins the
// two requests, their order and the single attribute asked for.
TEST_F(CheckEipUsage, EnoughLeftPasses) {
  EXPECT_EQ(run(limitOf("5"), 3, 2), -1);
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO - Check EIP usage", "INFO   EIP limit:    5",
                                               "INFO   EIP in use:   3", "INFO   EIP required: 2"}));
  ASSERT_EQ(caller_->calls().size(), 2u);
  EXPECT_EQ(caller_->calls()[0].action, "DescribeAccountAttributes");
  EXPECT_EQ(caller_->calls()[0].params, (aws::QueryParams{{"AttributeName.1", "vpc-max-elastic-ips"}}));
  EXPECT_EQ(caller_->calls()[1].action, "DescribeAddresses");
  EXPECT_TRUE(caller_->calls()[1].params.empty());
}

// One more than the boundary: 5 - 3 leaves 2, but 3 are required. The error comes after the four
// usual lines, so the figures are logged even when the run stops.
TEST_F(CheckEipUsage, ShortageStopsWithStatusOne) {
  EXPECT_EQ(run(limitOf("5"), 3, 3), 1);
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO - Check EIP usage", "INFO   EIP limit:    5",
                                               "INFO   EIP in use:   3", "INFO   EIP required: 3",
                                               "ERROR   **Error** only 2 EIP(s) left, require 3 EIP(s)"}));
}

TEST_F(CheckEipUsage, LimitCases) {
  struct Case {
    const char* name;
    std::string reply;
    // The status is what run() returns, so -1 means that the check passed.
    int inUse, required, status;
    std::string lastLine;
  };
  // What is left is the limit less the addresses in use, and the check stops when that is below
  // the number required. With 5 - 5 = 0 and none required it passes; with 5 - 7 = -2 it stops
  // although none is required. A limit that is missing or not a number is taken as 0, so one
  // address in use already gives -1.
  const Case cases[] = {
      {"NothingRequiredNothingLeftPasses", limitOf("5"), 5, 0, -1, "INFO   EIP required: 0"},
      {"MoreInUseThanLimitGivesNegativeLeft", limitOf("5"), 7, 0, 1,
       "ERROR   **Error** only -2 EIP(s) left, require 0 EIP(s)"},
      {"UnreadableValueCountsAsZero", limitOf("many"), 1, 0, 1,
       "ERROR   **Error** only -1 EIP(s) left, require 0 EIP(s)"},
      {"NoValueCountsAsZero", attributes(""), 0, 0, -1, "INFO   EIP required: 0"},
      {"NoValueWithOneRequired", attributes(""), 0, 1, 1, "ERROR   **Error** only 0 EIP(s) left, require 1 EIP(s)"},
      {"BlanksAroundTheNumberAreRead", limitOf(" 10 "), 4, 6, -1, "INFO   EIP required: 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one recorder, so without this the lines of earlier cases would pile up in
    // it.
    rec_->clear();
    EXPECT_EQ(run(c.reply, c.inUse, c.required), c.status);
    // back() on an empty vector is undefined, so the test ends here if nothing was logged.
    ASSERT_FALSE(lines().empty());
    EXPECT_EQ(lines().back(), c.lastLine);
  }
}

TEST_F(CheckEipUsage, Ec2ErrorPassesToTheCaller) {
  // One reply is enough, because the error on the attributes request ends the check before the
  // addresses are asked for. The check is called directly, as run() would queue two good replies
  // of its own. Only the heading is logged; reporting the error is left to the caller.
  caller_->answerError(403, "<Response><Errors><Error><Code>UnauthorizedOperation</Code><Message>You are not "
                            "authorized</Message></Error></Errors></Response>");
  aws::Ec2Client ec2(caller_);
  EXPECT_THROW(Common::checkEipUsage(ec2, 1), aws::AwsError);
  EXPECT_EQ(lines(), (std::vector<std::string>{"INFO - Check EIP usage"}));
}

}  // namespace
}  // namespace corvane::lib
