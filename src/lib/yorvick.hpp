#pragma once
// Account on-boarding: makes sure the controller holds an IAM-role-based
// account for the VPC's AWS account before spoke gateways are deployed in it.
#include <optional>
#include <string>

#include "lib/zelphard_http.hpp"

namespace corvane::core {
class gorvinth;
}

namespace corvane::lib {

// The four IAM role ARNs of a controller account. A field stays empty until
// its setter has run.
class TqvRole {
 public:
  std::optional<std::string> aws_role_arn;
  std::optional<std::string> aws_role_ec2;
  std::optional<std::string> aws_gateway_role_arn;
  std::optional<std::string> aws_gateway_role_ec2;

  // Each stores "arn:aws:iam::<account_number>:role/<role name>"; an account
  // number given as an integer is written in decimal digits.
  void set_role_arn(const Json& account_number, const std::string& role_name);
  void set_role_ec2(const Json& account_number, const std::string& role_ec2);
  void set_gw_role_arn(const Json& account_number, const std::string& role_name);
  void set_gw_role_ec2(const Json& account_number, const std::string& role_ec2);
};

// What the on-boarding reads of a VPC's settings.
struct AccountSettings {
  std::string aws_account_name;         // the controller account name
  Json aws_account_id;                  // the VPC's AWS account, text or number
  std::optional<std::string> ctrl_role_app;
  std::optional<std::string> ctrl_role_ec2;
  std::optional<std::string> gateway_role_app;  // optional in the configuration
  std::optional<std::string> gateway_role_ec2;
};

// The settings of a VPC's gorvinth: aws_account_name and aws_account_id are
// required (KeyError naming the one missing); a role name that is absent or
// no value is left without value.
AccountSettings accountSettingsOf(const core::gorvinth& ca);

// The logged-in controller: its address, the session id of the login, and
// whether this is a dry run (which sends no account creation).
struct ControllerSession {
  std::string controller_ip;
  std::string CID;
  bool dry_run = false;

  // Globals::controller_ip and Globals::CID, as the handler left them after
  // its login, and dry_run as the controller sender decides it
  // (controllerTakesChanges).
  static ControllerSession fromGlobals();
};

// Asks the controller for its own AWS account number and builds the role
// ARNs. ValueError naming the key, before any request, when ctrl_role_app or
// ctrl_role_ec2 is missing or empty; Error("  connection to controller is not
// ready") when the controller refuses the question.
TqvRole set_tqv_role(const AccountSettings& ca, const ControllerSession& session);

// True when the controller lists an account of exactly that name.
bool is_account_exist(const std::string& account_name, bool is_aws_role_base,
                      const ControllerSession& session);

// Creates the account (not in a dry run). A refusal is logged and ends the
// run with status 1 (ProcessExit), before anything has been changed.
void create_role_base_account(const std::string& account_name, const Json& aws_account_number,
                              const TqvRole& tqv_role, const ControllerSession& session);

class CreateTessaroAccount {
 public:
  // What a handler does after its login: the settings of `ca`, the
  // controller and session of Globals.
  explicit CreateTessaroAccount(const core::gorvinth& ca);
  // Already asks the controller for its account number (see set_tqv_role).
  CreateTessaroAccount(const AccountSettings& ca, ControllerSession session);

  // Creates the account unless the controller has one of that name.
  void execute();

  std::string aws_account_name;
  Json aws_account_id;
  TqvRole tqv_role;

 private:
  ControllerSession session_;
};

}  // namespace corvane::lib
