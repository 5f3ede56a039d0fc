/*
 * Registers an AWS account with the controller unless it already lists one of that name.
 * Constructing CreateTessaroAccount reads the settings, asks the controller for its own account
 * number and builds the role ARNs from it; execute then looks the name up and, if it is not found,
 * posts the new account with those ARNs. The requests go through send with the address and CID of
 * one ControllerSession, so the login must have filled these in beforehand. Construction and
 * look-up send their requests in a dry run too; the creation does not.
 */
#include "lib/yorvick.hpp"

#include "core/Globals.hpp"
#include "core/gorvinth.hpp"
#include "core/record_access.hpp"
#include "lib/zelphard.hpp"
#include "lib/zelphard_change.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib {
namespace {

using core::member;

log::Logger& yorvickLogger() { return log::getLogger("corvane.lib.yorvick"); }

// The account number may be JSON text or a number: 12 with role app gives
// "arn:aws:iam::12:role/app".
std::string arn(const Json& account_number, const std::string& role) {
  return "arn:aws:iam::" + text::str(account_number) + ":role/" + role;
}

std::string v2Url(const ControllerSession& session) {
  return "https://" + session.controller_ip + "/v2/api";
}

// One request, one attempt: the reply is decoded whatever its HTTP status.
Json send(const http::Request& request) {
  return parseReply(controllerTransport().send(request));
}

// Empty counts as missing, since the ARN would otherwise end in "role/" with no name. The result
// refers into `value`, so the settings must outlive it.
const std::string& requiredRole(const std::optional<std::string>& value, const char* key) {
  if (!value || value->empty())
    throw ValueError(std::string("The controller role name '") + key +
                     "' is missing or empty in the configuration");
  return *value;
}

bool hasValue(const std::optional<std::string>& v) { return v && !v->empty(); }

// A role setting: none when it is not there, no value or empty (the callers
// tell a missing role from a given one); a number is no role name.
std::optional<std::string> optionalSetting(const core::gorvinth& ca, const char* name) {
  if (!ca.has(name)) return std::nullopt;
  return core::optionalTextSetting(ca.settings(), name, true);
}

}  // namespace

AccountSettings accountSettingsOf(const core::gorvinth& ca) {
  AccountSettings s;
  s.aws_account_name = core::textSetting(ca.settings(), "aws_account_name");
  // Kept as JSON, text or number as configured; it becomes text when an ARN or the creation form
  // is built.
  s.aws_account_id = ca["aws_account_id"];
  s.ctrl_role_app = optionalSetting(ca, "ctrl_role_app");
  s.ctrl_role_ec2 = optionalSetting(ca, "ctrl_role_ec2");
  s.gateway_role_app = optionalSetting(ca, "gateway_role_app");
  s.gateway_role_ec2 = optionalSetting(ca, "gateway_role_ec2");
  return s;
}

ControllerSession ControllerSession::fromGlobals() {
  // Filled by position in the order of the struct's fields. The flag is inverted: a controller
  // that takes changes means no dry run.
  return {core::Globals::controller_ip, core::Globals::CID, !controllerTakesChanges()};
}

void TqvRole::set_role_arn(const Json& account_number, const std::string& role_name) {
  aws_role_arn = arn(account_number, role_name);
}
void TqvRole::set_role_ec2(const Json& account_number, const std::string& role_ec2) {
  aws_role_ec2 = arn(account_number, role_ec2);
}
void TqvRole::set_gw_role_arn(const Json& account_number, const std::string& role_name) {
  aws_gateway_role_arn = arn(account_number, role_name);
}
void TqvRole::set_gw_role_ec2(const Json& account_number, const std::string& role_ec2) {
  aws_gateway_role_ec2 = arn(account_number, role_ec2);
}

TqvRole set_tqv_role(const AccountSettings& ca, const ControllerSession& session) {
  // Both required roles are checked before the request, so a configuration error shows up without
  // contacting the controller.
  const std::string& roleApp = requiredRole(ca.ctrl_role_app, "ctrl_role_app");
  const std::string& roleEc2 = requiredRole(ca.ctrl_role_ec2, "ctrl_role_ec2");

  const Json reply = send(formBodyGetRequest(
      v2Url(session), {{"action", "get_ctrl_aws_acct_num"}, {"CID", session.CID}}));
  if (!handleControllerApiFailure(reply)) throw Error("  connection to controller is not ready");
  if (!hasResults(reply)) throw Error("  " + noResultsText(reply, "get_ctrl_aws_acct_num"));

  // Here `results` is itself the account number, not an object that holds it.
  const Json& controllerAccountNo = member(reply, "results");
  const Json& spokeAccountNo = ca.aws_account_id;
  TqvRole role;
  role.set_role_arn(spokeAccountNo, roleApp);
  // The two controller roles belong to different accounts. With spoke account 111 and controller
  // account 222, aws_role_arn names account 111 and aws_role_ec2 names account 222. The gateway
  // roles below both take the spoke account.
  role.set_role_ec2(controllerAccountNo, roleEc2);
  // An absent or empty gateway role leaves its field without value, which create_role_base_account
  // tests before it adds the pair.
  if (hasValue(ca.gateway_role_app)) role.set_gw_role_arn(spokeAccountNo, *ca.gateway_role_app);
  if (hasValue(ca.gateway_role_ec2)) role.set_gw_role_ec2(spokeAccountNo, *ca.gateway_role_ec2);
  return role;
}

bool is_account_exist(const std::string& account_name, bool is_aws_role_base,
                      const ControllerSession& session) {
  yorvickLogger().info("- Check if account " + account_name + " exists in controller");
  const Json reply = send(formBodyGetRequest(
      v2Url(session), {{"CID", session.CID},
                       {"action", "list_accounts"},
                       {"aws_iam_role_based", is_aws_role_base ? "True" : "False"}}));
  // A refused look-up reads as "not found", so execute goes on to the creation, and a refusal
  // there ends the run.
  if (!handleControllerApiFailure(reply)) return false;
  if (!hasResults(reply)) {
    // As a refusal: the creation follows, and the controller judges it.
    yorvickLogger().error("  " + noResultsText(reply, "list_accounts"));
    return false;
  }

  const Json& accounts = core::listMember(member(reply, "results"), "account_list");
  for (const Json& account : accounts) {
    const Json& name = member(account, "account_name");
    // The match is exact and case-sensitive: "Prod" does not find "prod". An entry whose name is
    // not text is skipped, but one without account_name raises from member.
    if (name.is_string() && name.get<std::string>() == account_name) {
      yorvickLogger().info("  Found!");
      return true;
    }
  }
  yorvickLogger().info("  Not found!");
  return false;
}

void create_role_base_account(const std::string& account_name, const Json& aws_account_number,
                              const TqvRole& tqv_role, const ControllerSession& session) {
  yorvickLogger().info("- Create account " + account_name + " in controller");
  Form form = {
      {"action", "setup_account_profile"},
      {"CID", session.CID},
      {"account_name", account_name},
      {"cloud_type", "1"},
      {"aws_account_number", text::str(aws_account_number)},
      {"aws_iam", "true"},
      {"aws_role_arn", tqv_role.aws_role_arn},
      {"aws_role_ec2", tqv_role.aws_role_ec2},
  };
  // The gateway roles go into the form as a pair or not at all; with one of them set, neither is
  // sent.
  if (tqv_role.aws_gateway_role_arn && tqv_role.aws_gateway_role_ec2) {
    form.emplace_back("aws_gateway_role_app", tqv_role.aws_gateway_role_arn);
    form.emplace_back("aws_gateway_role_ec2", tqv_role.aws_gateway_role_ec2);
  }
  // Returns after the log line and the building of the form, so a dry run shows the step but posts
  // nothing.
  if (session.dry_run) return;

  const Json reply = send(formPostRequest(v2Url(session), form));
  // Gateways would be deployed under an account the controller does not
  // have: stop here, after the ERROR record, before anything has changed.
  if (!handleControllerApiFailure(reply)) throw ProcessExit{1};
  // A reply that is no refusal but has no `results` does not confirm the account, so it ends the
  // run in the same way.
  if (!hasResults(reply)) {
    yorvickLogger().error("  " + noResultsText(reply, "setup_account_profile"));
    throw ProcessExit{1};
  }
  yorvickLogger().info("  Returned: " + text::str(member(reply, "return")) +
                "  Result: " + text::str(member(reply, "results")));
}

// May raise, because set_tqv_role sends a request. That call stands in the body since tqv_role is
// declared before session_ and would be initialized ahead of it; it must use session_, as the
// parameter has been moved from by then.
CreateTessaroAccount::CreateTessaroAccount(const AccountSettings& ca, ControllerSession session)
    : aws_account_name(ca.aws_account_name),
      aws_account_id(ca.aws_account_id),
      session_(std::move(session)) {
  tqv_role = set_tqv_role(ca, session_);
}

CreateTessaroAccount::CreateTessaroAccount(const core::gorvinth& ca)
    : CreateTessaroAccount(accountSettingsOf(ca), ControllerSession::fromGlobals()) {}

void CreateTessaroAccount::execute() {
  // The look-up makes a repeated run harmless: an account created earlier is found by name and
  // left as it is, without comparing its roles or account number.
  if (is_account_exist(aws_account_name, true, session_)) return;
  create_role_base_account(aws_account_name, aws_account_id, tqv_role, session_);
}

}  // namespace corvane::lib
