// Account on-boarding against the stand-in.
#include <gtest/gtest.h>

#include "core/Globals.hpp"
#include "core/gorvinth.hpp"
#include "fakes/controller/controller_test_support.hpp"
#include "lib/exception.hpp"
#include "lib/yorvick.hpp"

namespace corvane::lib {
namespace {

using fakes::RecordedRequest;

class AccountOnboardingTest : public fakes::StandInBase, public ::testing::Test {
 protected:
  // The controller's account differs from the one being on-boarded, so an ARN shows which of the
  // two it was built from.
  AccountOnboardingTest() {
    controller_->setControllerAccountNumber("999988887777");
    session_ = {controller_->address(), controller_->openSession(), false};
    settings_.aws_account_name = "aws-123456789012";
    settings_.aws_account_id = "123456789012";
    settings_.ctrl_role_app = "ctrl-app";
    settings_.ctrl_role_ec2 = "ctrl-ec2";
    settings_.gateway_role_app = "gw-app";
    settings_.gateway_role_ec2 = "gw-ec2";
  }

  // Both steps in one: the constructor already sends a request, so tests about its errors build
  // the object themselves.
  void run() {
    CreateTessaroAccount account(settings_, session_);
    account.execute();
  }

  std::vector<std::string> actions() const {
    std::vector<std::string> out;
    for (const auto& r : controller_->requests()) out.push_back(r.method + " " + r.action());
    return out;
  }

  ControllerSession session_;
  AccountSettings settings_;
};

TEST_F(AccountOnboardingTest, ExistingAccountIsFoundAndNothingIsCreated) {
  // The seeded name equals the one in the settings exactly, which is what counts as found.
  controller_->addAccount({{"account_name", "aws-123456789012"}});

  run();

  EXPECT_EQ(actions(), (std::vector<std::string>{"GET get_ctrl_aws_acct_num", "GET list_accounts"}));
  auto reqs = controller_->requests();
  // GET requests carry their fields in the body and none in the URL.
  EXPECT_EQ(reqs[0].form, (fakes::Fields{{"action", "get_ctrl_aws_acct_num"}, {"CID", session_.CID}}));
  EXPECT_TRUE(reqs[0].query.empty());
  // The listing is restricted to accounts based on IAM roles, the kind that this step creates.
  EXPECT_EQ(reqs[1].form, (fakes::Fields{{"CID", session_.CID},
                                         {"action", "list_accounts"},
                                         {"aws_iam_role_based", "True"}}));
  EXPECT_TRUE(reqs[1].query.empty());
  EXPECT_EQ(logs_->lines(),
            (std::vector<std::string>{"INFO:- Check if account aws-123456789012 exists in controller",
                                      "INFO:  Found!"}));
  // The session id gives access to the controller, so it must not show up in the log or on the
  // output.
  EXPECT_TRUE(fakes::holdsNone(logs_->text() + out_->text(), {session_.CID}));
}

TEST_F(AccountOnboardingTest, MissingAccountIsCreatedWithItsRoleArns) {
  controller_->addAccount({{"account_name", "AWS-123456789012"}});  // case differs: no match

  run();

  EXPECT_EQ(actions(), (std::vector<std::string>{"GET get_ctrl_aws_acct_num", "GET list_accounts",
                                                 "POST setup_account_profile"}));
  const RecordedRequest create = controller_->requests().at(2);
  EXPECT_EQ(create.path, "/v2/api");
  // The controller's EC2 role is the one ARN built from the controller's account; the other three
  // belong to the account being on-boarded.
  EXPECT_EQ(create.form,
            (fakes::Fields{{"action", "setup_account_profile"},
                           {"CID", session_.CID},
                           {"account_name", "aws-123456789012"},
                           {"cloud_type", "1"},
                           {"aws_account_number", "123456789012"},
                           {"aws_iam", "true"},
                           {"aws_role_arn", "arn:aws:iam::123456789012:role/ctrl-app"},
                           {"aws_role_ec2", "arn:aws:iam::999988887777:role/ctrl-ec2"},
                           {"aws_gateway_role_app", "arn:aws:iam::123456789012:role/gw-app"},
                           {"aws_gateway_role_ec2", "arn:aws:iam::123456789012:role/gw-ec2"}}));
  EXPECT_EQ(logs_->lines(),
            (std::vector<std::string>{
                "INFO:- Check if account aws-123456789012 exists in controller",
                "INFO:  Not found!",
                "INFO:- Create account aws-123456789012 in controller",
                "INFO:  Returned: True  Result: An access account aws-123456789012 has been created."}));
  // The seeded account and the new one stand side by side, as their names differ in case.
  EXPECT_EQ(controller_->accounts().size(), 2u);
}

TEST_F(AccountOnboardingTest, GatewayRolesAreSentOnlyAsAPair) {
  settings_.gateway_role_ec2.reset();
  settings_.aws_account_id = 123456789012;  // a number in the configuration

  CreateTessaroAccount account(settings_, session_);
  // The ARN of the one gateway role is still built, but without its partner neither field is sent;
  // the field list below has no gateway role.
  EXPECT_EQ(account.tqv_role.aws_gateway_role_arn, "arn:aws:iam::123456789012:role/gw-app");
  EXPECT_FALSE(account.tqv_role.aws_gateway_role_ec2.has_value());
  account.execute();

  const RecordedRequest create = controller_->requests().back();
  EXPECT_EQ(create.formNames(),
            (std::vector<std::string>{"action", "CID", "account_name", "cloud_type",
                                      "aws_account_number", "aws_iam", "aws_role_arn",
                                      "aws_role_ec2"}));
  // A number in the configuration goes out as plain digits, just as text does.
  EXPECT_EQ(create.formValue("aws_account_number"), "123456789012");
}

TEST_F(AccountOnboardingTest, DryRunChecksButSendsNoCreation) {
  // The mode is part of the session, so it has to be set before the object is built from it.
  session_.dry_run = true;

  run();

  EXPECT_EQ(actions(), (std::vector<std::string>{"GET get_ctrl_aws_acct_num", "GET list_accounts"}));
  // The line about the creation is logged although nothing is sent, so a dry run shows what a real
  // one would do; there is no "Returned" line after it.
  EXPECT_EQ(logs_->lines(),
            (std::vector<std::string>{"INFO:- Check if account aws-123456789012 exists in controller",
                                      "INFO:  Not found!",
                                      "INFO:- Create account aws-123456789012 in controller"}));
  EXPECT_TRUE(controller_->accounts().empty());
}

// Mend: gateways must not be deployed under an account the controller
// refused to create; the run stops before any change.
TEST_F(AccountOnboardingTest, RefusedCreationEndsTheRunWithStatus1) {
  controller_->refuseNext("setup_account_profile", "Invalid IAM role");
  try {
    run();
    FAIL() << "expected the run to end";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  const auto lines = logs_->lines();
  // Asserted first because the lines are then read by position.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[2], "INFO:- Create account aws-123456789012 in controller");
  // The controller's whole answer is logged, written in Python's dictionary style.
  EXPECT_EQ(lines[3], "ERROR:  {'return': False, 'reason': 'Invalid IAM role'}");
  EXPECT_TRUE(controller_->accounts().empty());
}

// A reply that is accepted but lacks `results` (a reply after an
// interrupted request) ends each step as its refusal does, with an error
// that names the action, not a bare "KeyError: 'results'".
TEST_F(AccountOnboardingTest, RepliesWithoutResultsEndEachStepAsItsRefusalDoes) {
  // Marked as accepted, so a check of the return flag alone would let it through.
  const char* const bare = R"({"return": true, "reason": "interrupted"})";
  // The account number: the step's error, nothing more asked.
  controller_->answerNext(200, "application/json", bare, 1, "get_ctrl_aws_acct_num");
  try {
    CreateTessaroAccount account(settings_, session_);
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()),
              "  The controller's reply to get_ctrl_aws_acct_num has no results (reason: "
              "'interrupted')");
  }
  // The account number is needed for the ARNs, so the construction ends before the accounts are
  // listed.
  EXPECT_EQ(actions(), std::vector<std::string>{"GET get_ctrl_aws_acct_num"});

  // The account list: an ERROR record, then the creation, as on a refusal.
  controller_->clearRequests();
  {
    // A capture of its own, so that position 1 is the second line of this run, after the "Check if
    // account" line.
    fakes::LogCapture logs;
    controller_->answerNext(200, "application/json", bare, 1, "list_accounts");
    run();
    // A failed listing is treated as not found: the creation is still tried, and the controller
    // has the last word on it.
    EXPECT_EQ(actions().back(), "POST setup_account_profile");
    EXPECT_EQ(logs.lines().at(1),
            "ERROR:  The controller's reply to list_accounts has no results (reason: "
            "'interrupted')");
  }

  // The creation: an ERROR record and status 1, as on a refusal.
  controller_->clearRequests();
  fakes::LogCapture logs;
  // The run above has created the account under its first name. Another name is needed, or this
  // run would find it and send no creation.
  settings_.aws_account_name = "aws-other";
  // This reply has no reason either, so the message below ends without the part in brackets.
  controller_->answerNext(200, "application/json", R"({"return": true})", 1,
                          "setup_account_profile");
  try {
    run();
    FAIL() << "expected the run to end";
  } catch (const ProcessExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_EQ(logs.lines().back(),
            "ERROR:  The controller's reply to setup_account_profile has no results");
}

TEST_F(AccountOnboardingTest, RefusedAccountListStillLeadsToCreation) {
  controller_->refuseNext("list_accounts", "try later");
  run();
  EXPECT_EQ(actions().back(), "POST setup_account_profile");
  // The error takes the place of the "Found!" or "Not found!" line.
  EXPECT_EQ(logs_->lines().at(1), "ERROR:  {'return': False, 'reason': 'try later'}");
}

TEST_F(AccountOnboardingTest, RefusedAccountNumberQueryStopsAtOnceWithoutRetry) {
  controller_->refuseNext("get_ctrl_aws_acct_num", "not ready");
  try {
    CreateTessaroAccount account(settings_, session_);
    FAIL() << "expected an error";
  } catch (const TessaroException&) {
    FAIL() << "not the controller client's retry error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "  connection to controller is not ready");
  }
  EXPECT_EQ(controller_->requests().size(), 1u);
  // No sleep on the fake clock means that there was no waiting between attempts; together with the
  // single request this rules out a retry.
  EXPECT_TRUE(time_->sleeps().empty());
}

// Mend: a missing controller role name is refused before anything is sent,
// instead of building an ARN ending in "role/None".
TEST_F(AccountOnboardingTest, MissingControllerRoleNamesAreRefusedBeforeAnyRequest) {
  struct Case {
    const char* key;
    // A pointer to the member lets one loop set either role name. An absent name and an empty one
    // have to be refused alike.
    std::optional<std::string> AccountSettings::*field;
    std::optional<std::string> value;
  } cases[] = {
      {"ctrl_role_app", &AccountSettings::ctrl_role_app, std::nullopt},
      {"ctrl_role_app", &AccountSettings::ctrl_role_app, ""},
      {"ctrl_role_ec2", &AccountSettings::ctrl_role_ec2, std::nullopt},
      {"ctrl_role_ec2", &AccountSettings::ctrl_role_ec2, ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, so exactly one name is wrong at a time.
    AccountSettings s = settings_;
    s.*c.field = c.value;
    try {
      CreateTessaroAccount account(s, session_);
      FAIL() << c.key;
    } catch (const ValueError& e) {
      // The quoted setting name must be in the message, so the user knows which of the two to fill
      // in.
      EXPECT_NE(std::string(e.what()).find(std::string("'") + c.key + "'"), std::string::npos)
          << e.what();
    }
  }
  // Checked after all cases: the names are looked at before the account number is asked for.
  EXPECT_TRUE(controller_->requests().empty());
}

TEST_F(AccountOnboardingTest, UnreachableControllerFailsAtOnce) {
  controller_->stop();
  EXPECT_THROW(CreateTessaroAccount(settings_, session_), http::TransportError);
  // An unreachable controller is reported at once instead of being waited for.
  EXPECT_TRUE(time_->sleeps().empty());
}

// As a handler uses it: settings from the VPC's gorvinth, the controller and
// session from Globals after the login.
TEST_F(AccountOnboardingTest, HandlersBuildItFromTheirSettingsAndGlobals) {
  // The account name is null here, so it is derived from the account id: 210987654321 becomes
  // "aws-210987654321".
  Json config = {{"id", "ostrelun"},
                 {"vpc", {{"vpc_id", "vpc-0a1"}, {"aws_account_id", "210987654321"},
                          {"aws_account_name", nullptr}}},
                 {"controller", {{"controller_ip", controller_->address()},
                                 {"ctrl_role_app", "app-role"}, {"ctrl_role_ec2", "ec2-role"}}},
                 {"backup", {{"backup_folder", "/tmp/b"}, {"natgw_backup_dir", "natgw"},
                             {"s3_bucket", "bucket"}}},
                 {"test", Json::object()}};
  // The one-argument constructor takes the controller's address and the session from these
  // globals, so they are set before it is used.
  core::Globals::controller_ip = controller_->address();
  core::Globals::CID = session_.CID;

  CreateTessaroAccount(core::gorvinth(config)).execute();

  const RecordedRequest create = controller_->requests().back();
  EXPECT_EQ(create.formValue("account_name"), "aws-210987654321");
  EXPECT_EQ(create.formValue("aws_role_arn"), "arn:aws:iam::210987654321:role/app-role");
  EXPECT_EQ(create.formValue("aws_role_ec2"), "arn:aws:iam::999988887777:role/ec2-role");
  // The configuration names no gateway roles, so their fields are left out of the request.
  EXPECT_FALSE(create.formValue("aws_gateway_role_app").has_value());

  // Without ctrl_role_ec2 in the configuration nothing is sent.
  config["controller"].erase("ctrl_role_ec2");
  // Clears the recorded requests, so the empty list below speaks for this construction alone.
  controller_->clearRequests();
  EXPECT_THROW(CreateTessaroAccount{core::gorvinth(config)}, ValueError);
  EXPECT_TRUE(controller_->requests().empty());

  // Dry run comes from Globals too.
  core::Globals::dry_run = true;
  // The first part has created the account with the derived name. With a new name the listing
  // finds nothing, and the dry run is what holds the creation back.
  config["vpc"]["aws_account_name"] = "other-name";
  config["controller"]["ctrl_role_ec2"] = "ec2-role";
  CreateTessaroAccount(core::gorvinth(config)).execute();
  // The listing is the last request, so no creation followed it.
  EXPECT_EQ(controller_->requests().back().action(), "list_accounts");
}

}  // namespace
}  // namespace corvane::lib
