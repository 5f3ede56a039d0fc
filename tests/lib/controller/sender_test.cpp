// The retrying request sender and the two reply checks, driven by a scripted
// transport so that every kind of failure can be placed on any attempt.
#include <gtest/gtest.h>

#include "fakes/controller/controller_test_support.hpp"
#include "fakes/scripted/scripted_transport.hpp"
#include "core/Globals.hpp"
#include "lib/zelphard.hpp"
#include "lib/zelphard_change.hpp"

namespace corvane::lib {
namespace {

using fakes::ScriptedTransport;
using namespace std::chrono_literals;

// Runs the retrying sender, the reply checks, the reply decoder and the sender of changes without
// a network. The fixture installs a ScriptedTransport for each test; a test queues one reply or
// failure per expected attempt, in order, and then calls the code. Afterwards it reads the
// requests from the transport, the pauses from time_ and the text from out_ and logs_. Much of
// that text is compared whole, so a changed blank or line break in the sender's output fails here.
class SenderTest : public fakes::ControllerTestBase, public ::testing::Test {
 protected:
  SenderTest() : transport_(std::make_shared<ScriptedTransport>()) {
    setControllerTransport(transport_);
  }
  void replyStatus(int status, const std::string& body = "{}") { transport_->reply(status, body); }
  void failWith(http::TransportError::Kind kind, const std::string& text) {
    transport_->reply([kind, text](const http::Request&) -> http::Response {
      throw http::TransportError(kind, false, text);
    });
  }
  void failToConnect() {
    failWith(http::TransportError::Kind::Connect, "Failed to connect to https://10.9.8.7/v2/api");
  }
  const std::vector<std::chrono::milliseconds>& pauses() const { return time_->sleeps(); }
  std::shared_ptr<ScriptedTransport> transport_;
};

// Leaves retry_count, indent and keyword at their defaults; the tests below show these as five
// attempts, no indent and the "tqv-migration-function---" prefix.
SendTessaroApiArgs getArgs(const std::string& url = "https://10.9.8.7/v2/api") {
  SendTessaroApiArgs a;
  a.api_endpoint_url = url;
  a.request_method = "GET";
  a.payload = {{"action", "get_api_token"}};
  return a;
}

TEST_F(SenderTest, FirstAnswerWith200IsReturnedSilentlyWithoutPause) {
  // The body says "return": false on purpose: the sender goes by the HTTP status alone and leaves
  // the body to the reply checks.
  replyStatus(200, R"({"return": false, "reason": "no"})");
  SendTessaroApiArgs a = getArgs();
  a.request_method = "get";  // any case
  // Headers given with a GET are not sent, as the empty header list below shows.
  a.headers = http::Headers{{"X-Access-Key", "not-for-get"}};
  // A field without a value is left out of the query altogether, not sent as an empty one.
  a.payload.emplace_back("skipped", std::nullopt);
  // The blank must become "+" and the "&" "%26"; a bare "&" would split the value into two fields.
  a.payload.emplace_back("name", "a b&c");

  http::Response r = _send_tessaro_api(a);

  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"return": false, "reason": "no"})");
  EXPECT_EQ(out_->text(), "");
  EXPECT_TRUE(pauses().empty());
  ASSERT_EQ(transport_->requests().size(), 1u);
  const http::Request& sent = transport_->requests()[0];
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.url, "https://10.9.8.7/v2/api?action=get_api_token&name=a+b%26c");
  EXPECT_TRUE(sent.headers.empty());
  EXPECT_EQ(sent.body, "");
  // Only the presence of both time limits is fixed here, not their length.
  EXPECT_GT(sent.connectTimeout.count(), 0);
  EXPECT_GT(sent.totalTimeout.count(), 0);
}

TEST_F(SenderTest, PostSendsFormBodyAndTheCallersHeaders) {
  replyStatus(200);
  SendTessaroApiArgs a;
  a.api_endpoint_url = "https://10.9.8.7/v2/api";
  a.request_method = "Post";
  // The field without a value sits between two others to show that dropping it leaves no stray "&"
  // and keeps the order of the rest.
  a.payload = {{"action", "login"}, {"username", "admin"}, {"note", std::nullopt},
               {"password", "p@ss word"}};
  a.headers = http::Headers{{"X-Access-Key", "tok"}};

  _send_tessaro_api(a);

  const http::Request& sent = transport_->requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.url, "https://10.9.8.7/v2/api");
  EXPECT_EQ(sent.body, "action=login&username=admin&password=p%40ss+word");
  // The sender puts its own Content-Type ahead of the caller's headers.
  EXPECT_EQ(sent.headers, (http::Headers{{"Content-Type", "application/x-www-form-urlencoded"},
                                         {"X-Access-Key", "tok"}}));
}

TEST_F(SenderTest, UnreachableControllerGetsFiveAttemptsThenTheErrorListsThemAll) {
  // One failure for each attempt of the default retry count.
  for (int i = 0; i < 5; ++i) failToConnect();

  try {
    _send_tessaro_api(getArgs());
    FAIL() << "expected TessaroException";
  } catch (const TessaroException& e) {
    // A failed connection is listed as its quoted text, whereas an HTTP answer is listed as
    // <Response [404]>.
    const std::string t = "'Failed to connect to https://10.9.8.7/v2/api'";
    EXPECT_EQ(std::string(e.what()),
              "ERROR: Failed to invoke Tessaro API. Max retry exceeded. The following includes "
              "all retry responses: [" + t + ", " + t + ", " + t + ", " + t + ", " + t + "]");
  }
  const std::string P = "tqv-migration-function---";
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    expected += P + "WARNING: Oops, it looks like the server is not responding...\n";
    // The last attempt prints its warning but no wait block, since nothing follows it.
    if (i == 4) break;
    // The wait is 1 << i seconds: i = 0 gives 1, i = 3 gives 8.
    expected += P + "START: Wait until retry\n" + P + "    i == " + std::to_string(i) + "\n" + P +
                "    Wait for: " + std::to_string(1 << i) + " second(s) until next retry\n" + P +
                "ENDED: Wait until retry  \n\n\n";
  }
  EXPECT_EQ(out_->text(), expected);
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s}));
  EXPECT_EQ(transport_->requests().size(), 5u);
}

TEST_F(SenderTest, A404StaysRecordedAndIsReportedAfterEveryLaterAttempt) {
  // Only the first attempt gets an answer. The later ones fail without one, so the 404 remains the
  // last answer known and its line is printed again each time.
  replyStatus(404, "<html>not here</html>");
  for (int i = 0; i < 4; ++i) failToConnect();
  SendTessaroApiArgs a = getArgs();
  a.indent = "    ";
  a.keyword_for_log = "kw-";

  try {
    _send_tessaro_api(a);
    FAIL() << "expected TessaroException";
  } catch (const TessaroException& e) {
    const std::string t = "'Failed to connect to https://10.9.8.7/v2/api'";
    EXPECT_EQ(std::string(e.what()),
              "ERROR: Failed to invoke Tessaro API. Max retry exceeded. The following includes "
              "all retry responses: [<Response [404]>, " + t + ", " + t + ", " + t + ", " + t + "]");
  }
  // Indent and keyword are joined in this order in front of each line.
  const std::string P = "    kw-";
  std::string expected;
  for (int i = 0; i < 5; ++i) {
    // Attempt 0 did get an answer, so it has no warning. In all that makes four warnings, five 404
    // lines and four wait blocks.
    if (i > 0) expected += P + "WARNING: Oops, it looks like the server is not responding...\n";
    expected += P + "ERROR: Oops, 404 Not Found. Please check your URL or route path...\n";
    if (i == 4) break;
    expected += P + "START: Wait until retry\n" + P + "    i == " + std::to_string(i) + "\n" + P +
                "    Wait for: " + std::to_string(1 << i) + " second(s) until next retry\n" + P +
                "ENDED: Wait until retry  \n\n\n";
  }
  EXPECT_EQ(out_->text(), expected);
}

TEST_F(SenderTest, Status500IsRetriedWithOnlyTheWaitLines) {
  for (int i = 0; i < 2; ++i) replyStatus(500, "oops");
  SendTessaroApiArgs a = getArgs();
  // Two attempts leave room for one pause, hence the single wait block; the status 500 gets no
  // line of its own.
  a.retry_count = 2;
  EXPECT_THROW(_send_tessaro_api(a), TessaroException);
  EXPECT_EQ(out_->text(),
            "tqv-migration-function---START: Wait until retry\n"
            "tqv-migration-function---    i == 0\n"
            "tqv-migration-function---    Wait for: 1 second(s) until next retry\n"
            "tqv-migration-function---ENDED: Wait until retry  \n\n\n");
}

TEST_F(SenderTest, SuccessAfterFailuresReturnsTheAnswerThatCarried200) {
  // An HTTP error and a failed connection are mixed to show that both lead to a retry and that
  // neither is what the caller gets back.
  replyStatus(503);
  failToConnect();
  replyStatus(200, R"({"return": true})");
  http::Response r = _send_tessaro_api(getArgs());
  EXPECT_EQ(r.body, R"({"return": true})");
  // Two failures cost pauses of 1 s and 2 s; the 200 ends the loop before a third.
  EXPECT_EQ(pauses(), (std::vector<std::chrono::milliseconds>{1s, 2s}));
}

TEST_F(SenderTest, OtherTransportErrorsPrintTheThreeOopsLines) {
  // A Tls failure is not reported with the "server is not responding" warning of a Connect failure
  // but with its full description.
  failWith(http::TransportError::Kind::Tls, "certificate verify failed for https://10.9.8.7/v2/api");
  SendTessaroApiArgs a = getArgs();
  // A single attempt keeps the wait lines out of the expected text.
  a.retry_count = 1;
  a.indent = "  ";
  try {
    _send_tessaro_api(a);
    FAIL() << "expected TessaroException";
  } catch (const TessaroException& e) {
    EXPECT_NE(std::string(e.what()).find("certificate verify failed"), std::string::npos);
  }
  // Made of the kind, the transport's text and the request. The request's URL is shown without its
  // query, which is where a session id would be.
  const std::string description =
      "TlsError: certificate verify failed for https://10.9.8.7/v2/api\n"
      "  while sending GET https://10.9.8.7/v2/api";
  // The description is printed twice, and only the first block begins with the indent.
  EXPECT_EQ(out_->text(),
            "  tqv-migration-function---Oops! Tessaro Migration Function caught an exception! "
            "The traceback message is: \n" +
                description + "\n" +
                "tqv-migration-function---Oops! Tessaro Mogration Function caught an exception! "
                "The traceback message is: \n" +
                description + "\n");
}

// Mend: a method other than GET and POST, or no attempt at all, is refused
// instead of handing back something that is not a reply.
TEST_F(SenderTest, RefusesOtherMethodsAndRetryCountsBelowOneWithoutSending) {
  SendTessaroApiArgs put = getArgs();
  // The message repeats the method as the caller spelled it, not in upper case.
  put.request_method = "Put";
  try {
    _send_tessaro_api(put);
    FAIL() << "expected TessaroException";
  } catch (const TessaroException& e) {
    EXPECT_EQ(std::string(e.what()), "ERROR: Bad HTTPS request type: Put");
  }
  EXPECT_EQ(out_->text(), "tqv-migration-function---ERROR: Bad HTTPS request type: Put\n");

  // Zero and negative counts both throw; with no attempt made there would be no reply to return.
  for (int count : {0, -3}) {
    SendTessaroApiArgs none = getArgs();
    none.retry_count = count;
    EXPECT_THROW(_send_tessaro_api(none), TessaroException) << count;
  }
  EXPECT_TRUE(transport_->requests().empty());
  EXPECT_TRUE(pauses().empty());
}

TEST_F(SenderTest, ReplyChecksCompareReturnWithFalse) {
  // Only values equal to false are refused. 0 equals false, as in Python, while null, 1 and the
  // text "false" do not and are accepted.
  struct Case {
    const char* name;
    const char* reply;
    bool accepted;
  } cases[] = {
      {"true", R"({"return": true})", true},
      {"null", R"({"return": null})", true},
      {"text", R"({"return": "false"})", true},
      {"one", R"({"return": 1})", true},
      {"false", R"({"return": false, "reason": "it's gone"})", false},
      {"zero", R"({"return": 0})", false},
  };
  for (const Case& c : cases) {
    const Json reply = Json::parse(c.reply);
    // The two checks must agree on each row: this one answers false, the other throws.
    EXPECT_EQ(handleControllerApiFailure(reply), c.accepted) << c.name;
    if (c.accepted)
      EXPECT_NO_THROW(handleControllerApiFailureAndExit(reply)) << c.name;
    else
      EXPECT_THROW(handleControllerApiFailureAndExit(reply), TessaroException) << c.name;
  }
  // Six rows give only two lines: accepted replies log nothing, and the throwing check does not
  // log. Replies are shown in Python's notation, where a text holding an apostrophe takes double
  // quotes.
  EXPECT_EQ(logs_->lines(), (std::vector<std::string>{
                                "ERROR:  {'return': False, 'reason': \"it's gone\"}",
                                "ERROR:  {'return': 0}"}));
}

TEST_F(SenderTest, ReplyCheckTextsAndMissingReturn) {
  try {
    handleControllerApiFailureAndExit(Json::parse(R"({"return": false, "reason": "No such gw"})"));
    FAIL() << "expected TessaroException";
  } catch (const TessaroException& e) {
    // The exception's text starts with two blanks and has no "ERROR:" of its own.
    EXPECT_EQ(std::string(e.what()), "  {'return': False, 'reason': 'No such gw'}");
  }
  // A reply without "return" is neither success nor failure: both checks throw KeyError, and
  // nothing is logged first.
  EXPECT_THROW(handleControllerApiFailure(Json::parse(R"({"results": 1})")), KeyError);
  EXPECT_THROW(handleControllerApiFailureAndExit(Json::parse(R"({"results": 1})")), KeyError);
  EXPECT_TRUE(logs_->lines().empty());
  EXPECT_EQ(out_->text(), "");
}

// A reply body is decoded only when it is JSON nested at most 512 levels
// deep; the refusal names the reply by its status, never quoting the body.
TEST(ControllerReplyDecoding, RefusesTextThatIsNotJsonOrNestedTooDeep) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* error;  // nullptr: decoded
  };
  // The object adds one level to the 100,000 arrays. The body is well-formed JSON, so only its
  // depth can be the reason for the refusal.
  const std::string deep = "{\"CID\": " + std::string(100'000, '[') + std::string(100'000, ']') + "}";
  // Exactly at the limit and accepted; the row that wraps it in one more array has 513 levels and
  // is refused.
  const std::string deep512 = std::string(512, '[') + std::string(512, ']');
  const Case cases[] = {
      {"HTML page", 502, "<html>secret-cid</html>", "The controller's reply (HTTP status 502) is not JSON"},
      {"empty", 200, "", "The controller's reply (HTTP status 200) is not JSON"},
      {"100,000 levels", 200, deep,
       "The controller's reply (HTTP status 200) is nested deeper than 512 levels"},
      {"513 levels", 200, "[" + deep512 + "]",
       "The controller's reply (HTTP status 200) is nested deeper than 512 levels"},
      {"512 levels", 200, deep512, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    http::Response r;
    r.status = c.status;
    r.body = c.body;
    try {
      const Json reply = parseReply(r);
      // Fails when a body that should have been refused was decoded.
      EXPECT_EQ(c.error, nullptr) << "decoded";
      // Works because the accepted body is brackets only, already in the form dumpJson writes; a
      // new accepted row must be in that form too.
      EXPECT_EQ(text::dumpJson(reply), c.body);
    } catch (const ValueError& e) {
      // Must stop the test here when no error was expected, because the next line would build a
      // string from a null pointer.
      ASSERT_NE(c.error, nullptr) << e.what();
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

// The sender of changing requests decides a dry run: nothing goes out and
// the answer is "not sent", while a look-up through the retrying sender is
// sent as ever.
TEST_F(SenderTest, ChangeSenderSendsNothingInADryRunWhileLookUpsGo) {
  const http::Request change =
      formPostRequest("https://10.9.8.7/v2/api", {{"action", "enable_snat"}, {"gateway_name", "gw"}});
  // The flag is global and takes effect at the time of the call, so the same request object serves
  // for both halves of the test.
  core::Globals::dry_run = true;
  EXPECT_FALSE(controllerTakesChanges());
  // nullopt stands for "not sent", which a caller can tell from any JSON answer.
  EXPECT_EQ(sendControllerChange(change), std::nullopt);
  EXPECT_TRUE(transport_->requests().empty());
  // Queued only after the dry-run change, so this reply can go only to the look-up.
  replyStatus(200, R"({"return": true, "results": "token"})");
  EXPECT_EQ(_send_tessaro_api(getArgs()).status, 200);
  ASSERT_EQ(transport_->requests().size(), 1u);

  core::Globals::dry_run = false;
  EXPECT_TRUE(controllerTakesChanges());
  replyStatus(200, R"({"return": true, "results": "SNAT enabled"})");
  const std::optional<Json> answer = sendControllerChange(change);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["results"], "SNAT enabled");
  // The look-up and one change: the dry-run call added nothing to the count.
  ASSERT_EQ(transport_->requests().size(), 2u);
  EXPECT_EQ(transport_->requests()[1].method, "POST");
  EXPECT_EQ(transport_->requests()[1].body, "action=enable_snat&gateway_name=gw");
}

}  // namespace
}  // namespace corvane::lib
