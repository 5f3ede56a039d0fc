// The controller login against the stand-in, over TLS.
#include <gtest/gtest.h>

#include <algorithm>

#include "fakes/controller/controller_test_support.hpp"
#include "lib/zelphard.hpp"

namespace corvane::lib {
namespace {

using fakes::RecordedRequest;
using namespace std::chrono_literals;

constexpr const char* kPassword = "Pa55-word!secret";
constexpr const char* kToken = "tok-7f3a9c1e";

class LoginTest : public fakes::StandInBase, public ::testing::Test {
 protected:
  // The account exists before each test body runs; a test that depends on the token sets it
  // itself.
  LoginTest() { controller_->setUser("admin", kPassword); }

  // Nothing written anywhere holds the password, the token or a session id.
  void expectNoSecretsShown() {
    std::vector<std::string> secrets = {kPassword, kToken};
    // Session ids are read at the time of the call, so call this after the login, or the new id is
    // not searched for.
    for (const auto& cid : controller_->sessions()) secrets.push_back(cid);
    EXPECT_TRUE(fakes::holdsNone(out_->text(), secrets)) << out_->text();
    EXPECT_TRUE(fakes::holdsNone(logs_->text(), secrets)) << logs_->text();
  }

  std::pair<std::string, std::string> loginAs(const std::string& password) {
    return getCid(controller_->address(), "admin", password);
  }
};

TEST_F(LoginTest, Version2LoginPresentsTheTokenAsAccessKey) {
  controller_->setApiToken(kToken);

  auto [version, cid] = loginAs(kPassword);

  EXPECT_EQ(version, "v2");
  // Equality with a one-element list shows both that a single session was opened and that its id
  // is the one returned.
  EXPECT_EQ(controller_->sessions(), std::vector<std::string>{cid});
  auto reqs = controller_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].path, "/v2/api");
  EXPECT_EQ(reqs[0].query, (fakes::Fields{{"action", "get_api_token"}}));
  EXPECT_TRUE(reqs[0].form.empty());
  EXPECT_EQ(reqs[1].method, "POST");
  EXPECT_EQ(reqs[1].path, "/v2/api");
  EXPECT_EQ(reqs[1].form, (fakes::Fields{{"action", "login"}, {"username", "admin"},
                                         {"password", kPassword}}));
  EXPECT_EQ(reqs[1].header("X-Access-Key"), kToken);
  EXPECT_EQ(logs_->lines(), std::vector<std::string>{"INFO:- Use Controller login V2 API"});
  EXPECT_EQ(out_->text(), "");
  expectNoSecretsShown();
}

TEST_F(LoginTest, NoTokenFallsBackToVersion1) {
  // nullopt means no token at all, unlike the empty string used further down, which is a valid
  // token.
  controller_->setApiToken(std::nullopt);  // the token request is refused

  auto [version, cid] = loginAs(kPassword);

  EXPECT_EQ(version, "v1");
  EXPECT_EQ(controller_->sessions(), std::vector<std::string>{cid});
  auto reqs = controller_->requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].path, "/v1/api");
  EXPECT_EQ(reqs[1].formNames(), (std::vector<std::string>{"action", "username", "password"}));
  EXPECT_EQ(reqs[1].header("X-Access-Key"), "");
  EXPECT_EQ(logs_->lines(), (std::vector<std::string>{"INFO:- Use Controller login V2 API",
                                                      "ERROR:  not available!",
                                                      "INFO:- Use controller login V1 API"}));
  expectNoSecretsShown();
}

TEST_F(LoginTest, TokenRepliesDecideTheVersion) {
  // The row decides by the token reply alone: a null token gives v1 silently, an empty one still
  // gives v2, and a missing "return" gives v1 with the "not available" line.
  struct Case {
    const char* name;
    const char* tokenReply;
    const char* version;
    bool notAvailableLogged;
  } cases[] = {
      {"null token: v1 without complaint", R"({"return": true, "results": {"api_token": null}})",
       "v1", false},
      {"empty token is a token", R"({"return": true, "results": {"api_token": ""}})", "v2", false},
      {"return 1 counts as true", R"({"return": 1, "results": {"api_token": ""}})", "v2", false},
      {"no return", R"({"results": {"api_token": "x"}})", "v1", true},
      // As a refusal, with the reason named.
      {"no results", R"({"return": true})", "v1", false},
  };
  for (const Case& c : cases) {
    controller_->setApiToken("");  // the v2 login accepts the empty access key
    controller_->answerNext(200, "application/json", c.tokenReply, 1, "get_api_token");
    // A fresh capture for each row keeps an error line of an earlier row from counting for a later
    // one.
    fakes::LogCapture logs;
    auto [version, cid] = loginAs(kPassword);
    EXPECT_EQ(version, c.version) << c.name;
    const bool logged = logs.text().find("ERROR:  not available!") != std::string::npos;
    EXPECT_EQ(logged, c.notAvailableLogged) << c.name;
    const bool noResults =
        logs.text().find("ERROR:  The controller's reply to get_api_token has no results (HTTP "
                         "status 200)\n") != std::string::npos;
    // Tied to the row's name: renaming "no results" in the table means changing it here too.
    EXPECT_EQ(noResults, std::string(c.name) == "no results") << c.name << logs.text();
  }
}

TEST_F(LoginTest, WrongPasswordEndsTheRunWithStatus1OnEitherVersion) {
  for (bool v2 : {true, false}) {
    // With a token the login goes to v2, without one to v1, so both paths meet the wrong password.
    controller_->setApiToken(v2 ? std::optional<std::string>(kToken) : std::nullopt);
    fakes::LogCapture logs;
    try {
      loginAs("wrong-password-123");
      FAIL() << "expected the run to end";
    } catch (const ProcessExit& e) {
      EXPECT_EQ(e.status, 1);
    }
    const auto lines = logs.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "ERROR:  Check your Controller password"), 1)
        << logs.text();
    // The rejected password counts as a secret too, so it is searched for along with the token.
    EXPECT_TRUE(fakes::holdsNone(logs.text() + out_->text(), {"wrong-password-123", kToken}));
  }
}

TEST_F(LoginTest, Version2EndpointAnswering404FailsWithoutVersion1Attempt) {
  // Five 404 answers use up all five attempts of the token request, so no login is ever sent.
  controller_->answerNextWith404(5);
  try {
    loginAs(kPassword);
    FAIL() << "expected TessaroException";
  } catch (const TessaroException& e) {
    EXPECT_EQ(std::string(e.what()),
              "ERROR: Failed to invoke Tessaro API. Max retry exceeded. The following includes "
              "all retry responses: [<Response [404]>, <Response [404]>, <Response [404]>, "
              "<Response [404]>, <Response [404]>]");
  }
  auto reqs = controller_->requests();
  EXPECT_EQ(reqs.size(), 5u);
  EXPECT_TRUE(std::all_of(reqs.begin(), reqs.end(),
                          [](const RecordedRequest& r) { return r.path == "/v2/api"; }));
  // The pause doubles after each failed attempt and none follows the last: five attempts, four
  // pauses.
  EXPECT_EQ(time_->sleeps(), (std::vector<std::chrono::milliseconds>{1s, 2s, 4s, 8s}));
  // The login's requests print with eight blanks before the keyword.
  EXPECT_EQ(out_->text().rfind("        tqv-migration-function---ERROR: Oops, 404 Not Found.", 0),
            0u);
}

TEST_F(LoginTest, ControllerThatStopsAnsweringAfterTheTokenEndsTheRunWithStatus1) {
  controller_->setApiToken(kToken);
  // Limited to the login action, so the token request before it is still answered.
  controller_->dropNextConnections(5, "login");
  try {
    loginAs(kPassword);
    FAIL() << "expected the run to end";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  const auto lines = logs_->lines();
  ASSERT_EQ(lines.size(), 2u);
  // The first "ERROR:  " is the log line's level, the second begins the sender's own message,
  // which is logged before the run ends.
  EXPECT_EQ(lines[1].rfind("ERROR:  ERROR: Failed to invoke Tessaro API. Max retry exceeded.", 0),
            0u);
  // One token request plus five login attempts; dropped requests are recorded as well.
  EXPECT_EQ(controller_->requests().size(), 6u);
  expectNoSecretsShown();
}

TEST_F(LoginTest, LoginReplyThatIsNotJsonEndsTheRunWithStatus1) {
  // The page comes in place of the login reply, so the token step has already succeeded and the
  // failure lies in decoding.
  controller_->answerNextWithHtml(1, "login");
  EXPECT_THROW(loginAs(kPassword), ProcessExit);
  const auto lines = logs_->lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("ERROR:  ", 0), 0u);
  EXPECT_NE(lines.back().find("not JSON"), std::string::npos);
}

}  // namespace
}  // namespace corvane::lib
