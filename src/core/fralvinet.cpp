/*
 * Turns one VPC of a multi-account document into a self-contained per-VPC record. Both
 * constructors go through the same builder, one with positions 0, 0, 0 and the other with the
 * caller's. The builder checks the document's id, then fills the sections in turn through small
 * lookups that walk down from the top of the document, mixing what it finds with fixed values.
 */
#include "core/fralvinet.hpp"

#include "core/Globals.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {
namespace {

// Each value is looked up from the top of the document when it is written,
// in the order of the record, so the first missing key along that order is
// the one reported.
Record buildVpcConfig(const Record& doc, std::size_t a, std::size_t r, std::size_t v) {
  // Checked before any other key, so a document of another mode is refused by its id and not by
  // whichever key it happens to lack.
  const Record& id = member(doc, "id");
  if (!containsModeId(Globals::VPC_MIGRATION_ModeIds, id)) {
    throw Error("Invalid config " + text::str(id) + ", expecting " +
                modeIdsText(Globals::VPC_MIGRATION_ModeIds) + "!");
  }
  // The lookups chain: with a = 1, r = 0, v = 2, vpcEntry() reads
  // account_info[1].regions[0].vpcs[2]. The explicit reference return type matters, since a plain
  // auto return would copy the whole subtree on each call.
  auto account = [&]() -> const Record& { return itemOf(member(doc, "account_info"), a); };
  auto region = [&]() -> const Record& { return itemOf(member(account(), "regions"), r); };
  auto vpcEntry = [&]() -> const Record& { return itemOf(member(region(), "vpcs"), v); };
  auto tessaro = [&](const char* key) -> const Record& {
    return member(member(doc, "tessaro"), key);
  };
  auto s3 = [&](const char* key) -> const Record& {
    return member(member(member(doc, "aws"), "s3"), key);
  };
  auto terraformOutput = [&] {
    // It holds the logs and the backups.
    return folderSettingText("terraform_output", member(member(doc, "terraform"), "terraform_output"));
  };

  Record out = Record::object();
  out["id"] = "garbisk";
  out["hs_mode"] = 2;
  out["log_output_path"] = terraformOutput();

  Record vpc = Record::object();
  vpc["vpc_id"] = member(vpcEntry(), "vpc_id");
  vpc["aws_account_id"] = member(account(), "account_id");
  vpc["role_name"] = member(account(), "role_name");
  vpc["spoke_gw_size"] = member(vpcEntry(), "spoke_gw_size");
  vpc["spoke_gw_name"] = member(vpcEntry(), "spoke_gw_name");
  vpc["region"] = member(region(), "region");
  // A braced list of pairs that each start with a string becomes a JSON object, here one with the
  // members key and value.
  vpc["tag_route_table"] = Record{{"key", kRouteTableTagKey}, {"value", kRouteTableTagValue}};
  out["vpc"] = std::move(vpc);

  Record controller = Record::object();
  controller["controller_ip"] = tessaro("controller_ip");
  controller["controller_user"] = member(tessaro("tf_controller_access"), "username");
  controller["controller_password_env"] = "CONTROLLER_PASSWORD";
  controller["aws_account_name"] = member(account(), "account_name");
  for (const char* key :
       {"ctrl_role_app", "ctrl_role_ec2", "gateway_role_app", "gateway_role_ec2"}) {
    controller[key] = tessaro(key);
  }
  out["controller"] = std::move(controller);

  Record backup = Record::object();
  backup["backup_folder"] = terraformOutput();
  backup["s3_bucket"] = s3("name");
  backup["natgw_backup_dir"] = member(member(doc, "config"), "natgw_backup_dir");
  out["backup"] = std::move(backup);

  out["test"] = Record{{"input_test_config", "test.config"},
                       {"output_test_config", "config.json"},
                       {"enable_test", false}};

  // These come from aws.s3, not from the selected account, so role_name and aws_account_id can
  // differ from those in the vpc section.
  Record workflow = Record::object();
  workflow["role_name"] = s3("role_name");
  workflow["aws_account_id"] = s3("account");
  workflow["region"] = s3("region");
  out["workflow_account"] = std::move(workflow);
  return out;
}

}  // namespace

// Parentheses, not braces: brace initialisation can make nlohmann::json wrap the record in a
// one-element array.
fralvinet::fralvinet(const Record& doc) : config(buildVpcConfig(doc, 0, 0, 0)) {}

ConfigAdaptorMultipleVpcMigration::ConfigAdaptorMultipleVpcMigration(const Record& doc,
                                                                     std::size_t aindex,
                                                                     std::size_t rindex,
                                                                     std::size_t vindex)
    : config(buildVpcConfig(doc, aindex, rindex, vindex)) {}

}  // namespace corvane::core
