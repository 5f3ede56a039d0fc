// The NAT gateway waiters, driven by scripted DescribeNatGateways replies and
// a sleeper that only records.
#include <gtest/gtest.h>

#include "fakes/recorded_query/recorded_query_caller.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/clock.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::aws {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using testing::RecordedQueryCaller;

// Takes the place of real sleeping, so that waits of many minutes run at once and their lengths
// can be compared afterwards.
class RecordingSleeper : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds d) override { sleeps.push_back(d); }
  std::vector<std::chrono::milliseconds> sleeps;
};

// Builds a DescribeNatGateways reply with one gateway for each state, numbered from nat-1 in the
// order given. An empty list yields a reply with an empty set, which is a case of its own for the
// waiters.
std::string natGateways(const std::vector<std::string>& states) {
  std::string body = "<DescribeNatGatewaysResponse><requestId>r</requestId><natGatewaySet>";
  int n = 0;
  for (const std::string& s : states) {
    body += "<item><natGatewayId>nat-" + std::to_string(++n) + "</natGatewayId><state>" + s + "</state></item>";
  }
  return body + "</natGatewaySet></DescribeNatGatewaysResponse>";
}

// Builds the error body in the EC2 layout, from which the client takes the code that the waiters
// match on.
std::string ec2Error(const std::string& code, const std::string& message) {
  return "<Response><Errors><Error><Code>" + code + "</Code><Message>" + message +
         "</Message></Error></Errors><RequestID>x</RequestID></Response>";
}

// Runs the waiters against scripted replies. The sleeper is installed for the whole process, so it
// must be put back after each test or it would leak into the next one.
class NatGatewayWaiters : public ::testing::Test {
 protected:
  void SetUp() override { setSleeper(sleeper_); }
  void TearDown() override { resetProcessState(); }

  // Runs the waiter; returns the error text, or "" on success.
  std::string wait(bool available, const WaiterConfig& config = {}) {
    // The client is made anew on each call from the current caller_, which lets a test exchange
    // the caller between two waits.
    Ec2Client ec2(caller_);
    try {
      const Json ids = {{"NatGatewayIds", {"nat-1", "nat-2"}}};
      available ? ec2.waitNatGatewayAvailable(ids, config) : ec2.waitNatGatewayDeleted(ids, config);
      return "";
    } catch (const WaiterError& e) {
      // Other kinds of exception are not caught here; they leave the helper and fail the test.
      return e.what();
    }
  }

  std::shared_ptr<RecordedQueryCaller> caller_ = std::make_shared<RecordedQueryCaller>();
  std::shared_ptr<RecordingSleeper> sleeper_ = std::make_shared<RecordingSleeper>();
};

// One run of a waiter. The replies are used up in order, one for each poll, and the last must be
// the one that settles the outcome.
struct Script {
  const char* name;
  bool available;  // which waiter
  std::vector<std::string> replies;  // "state,state" or "!Code" for an error reply
  std::string outcome;               // "" for success, else the WaiterError text
};

TEST_F(NatGatewayWaiters, AcceptorsInTheirOrder) {
  const std::string available = "Waiter NatGatewayAvailable failed: ";
  // Success needs the wanted state on all gateways, while a bad state on a single one ends the
  // wait: "available,pending" goes on, "available,failed" fails. An empty list counts as neither.
  // The same error code means different things to the two waiters: NatGatewayNotFound is retried
  // when waiting for available and is success when waiting for deleted. Other error codes end both
  // at once.
  const std::vector<Script> scripts = {
      {"PendingThenAvailable", true, {"pending,pending", "available,pending", "available,available"}, ""},
      {"NotFoundIsRetriedUntilAvailable", true, {"!NatGatewayNotFound", "available,available"}, ""},
      {"FailedIsTerminal", true, {"pending,pending", "available,failed"},
       available + "Waiter encountered a terminal failure state: For expression \"NatGateways[].State\" we "
                   "matched expected path: \"failed\" at least once"},
      {"DeletingIsTerminal", true, {"deleting,available"},
       available + "Waiter encountered a terminal failure state: For expression \"NatGateways[].State\" we "
                   "matched expected path: \"deleting\" at least once"},
      {"DeletedIsTerminal", true, {"deleted"},
       available + "Waiter encountered a terminal failure state: For expression \"NatGateways[].State\" we "
                   "matched expected path: \"deleted\" at least once"},
      {"EmptyListKeepsWaiting", true, {"", "", "available"}, ""},
      {"UnexpectedErrorFailsAtOnce", true, {"!UnauthorizedOperation"},
       available + "An error occurred (UnauthorizedOperation): denied"},
      {"DeletedAfterDeleting", false, {"deleting,deleted", "deleted,deleted"}, ""},
      {"NotFoundMeansDeleted", false, {"deleting,deleting", "!NatGatewayNotFound"}, ""},
      {"DeletedEmptyListKeepsWaiting", false, {"", "deleted,deleted"}, ""},
      {"DeletedWaiterIgnoresFailedState", false, {"failed,deleted", "deleted,deleted"}, ""},
      {"DeletedUnexpectedError", false, {"!InvalidParameterValue"},
       "Waiter NatGatewayDeleted failed: An error occurred (InvalidParameterValue): denied"},
  };
  for (const Script& s : scripts) {
    SCOPED_TRACE(s.name);
    caller_ = std::make_shared<RecordedQueryCaller>();
    // The list is emptied rather than the sleeper replaced, because the process holds this very
    // object and would go on recording into the old one.
    sleeper_->sleeps.clear();
    for (const std::string& r : s.replies) {
      if (!r.empty() && r[0] == '!') {
        caller_->answerError(400, ec2Error(r.substr(1), "denied"));
      } else {
        std::vector<std::string> states;
        // Splits the reply at its commas. For "pending,available" the first comma is at 7, so
        // "pending" is taken and start becomes 8; no further comma is found, the rest is taken and
        // start moves to the end. An empty reply skips the loop and gives a reply without
        // gateways.
        for (std::size_t start = 0; start < r.size();) {
          const auto comma = r.find(',', start);
          states.push_back(r.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
          start = comma == std::string::npos ? r.size() : comma + 1;
        }
        caller_->answer(natGateways(states));
      }
    }
    EXPECT_EQ(wait(s.available), s.outcome);
    // One DescribeNatGateways per reply and a 15 s pause between them.
    EXPECT_EQ(caller_->pending(), 0u);
    // There is no pause before the first poll nor after the last, hence one fewer than the
    // replies. The subtraction needs at least one reply in the script.
    EXPECT_EQ(sleeper_->sleeps, std::vector<std::chrono::milliseconds>(s.replies.size() - 1, 15s));
    for (const auto& call : caller_->calls()) {
      EXPECT_EQ(call.action, "DescribeNatGateways");
      EXPECT_EQ(call.params, (QueryParams{{"NatGatewayId.1", "nat-1"}, {"NatGatewayId.2", "nat-2"}}));
    }
  }
}

TEST_F(NatGatewayWaiters, GivesUpAfterFortyAttempts) {
  // One gateway is available in each reply, but one is still pending, so no reply settles the wait
  // and the limit is what ends it.
  for (int i = 0; i < 40; ++i) caller_->answer(natGateways({"pending", "available"}));
  EXPECT_EQ(wait(true), "Waiter NatGatewayAvailable failed: Max attempts exceeded");
  EXPECT_EQ(caller_->calls().size(), 40u);
  EXPECT_EQ(sleeper_->sleeps.size(), 39u);
}

// The second reply matches an acceptor that asks for a retry, and the last reply matches none. The
// final message still names the earlier match, while the test above, where nothing ever matched,
// gets the message without that addition.
TEST_F(NatGatewayWaiters, MaxAttemptsNamesTheStateMatchedBefore) {
  caller_->answer(natGateways({"pending"}));
  caller_->answerError(400, ec2Error("NatGatewayNotFound", "gone"));
  caller_->answer(natGateways({"pending"}));
  EXPECT_EQ(wait(true, WaiterConfig{std::nullopt, 3}),
            "Waiter NatGatewayAvailable failed: Max attempts exceeded. Previously accepted state: Matched expected "
            "service error code: NatGatewayNotFound");
}

// Shows which delay wins. The test setting replaces the 15 seconds of the model, a delay in the
// config wins over the test setting, and without both the model's value applies again.
TEST_F(NatGatewayWaiters, DelayFromConfigOrTestSetting) {
  caller_->answer(natGateways({"pending"}));
  caller_->answer(natGateways({"available"}));
  setWaiterDelayOverride(10ms);
  EXPECT_EQ(wait(true), "");
  caller_->answer(natGateways({"pending"}));
  caller_->answer(natGateways({"available"}));
  EXPECT_EQ(wait(true, WaiterConfig{2s, std::nullopt}), "");
  resetProcessState();  // clears the test setting
  // The reset removed the recording sleeper together with the delay setting. Without installing it
  // again the third wait would not be recorded.
  setSleeper(sleeper_);
  caller_->answer(natGateways({"pending"}));
  caller_->answer(natGateways({"available"}));
  EXPECT_EQ(wait(true), "");
  EXPECT_EQ(sleeper_->sleeps, (std::vector<std::chrono::milliseconds>{10ms, 2s, 15s}));
}

// Calls the client directly instead of using the helper, since the helper reduces the error to its
// text and the reply it carries would be lost.
TEST_F(NatGatewayWaiters, LastResponseIsKept) {
  caller_->answer(natGateways({"failed"}));
  Ec2Client ec2(caller_);
  try {
    ec2.waitNatGatewayAvailable({{"NatGatewayIds", {"nat-1"}}});
    FAIL() << "no error";
  } catch (const WaiterError& e) {
    EXPECT_EQ(e.name(), "NatGatewayAvailable");
    // The reply is kept in its parsed form, under the member names of the SDK and not the element
    // names of the XML.
    EXPECT_EQ(e.lastResponse()["NatGateways"][0]["State"], "failed");
  }
}

}  // namespace
}  // namespace corvane::aws
