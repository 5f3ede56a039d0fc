/*
 * Copies options from a multi-account configuration into the flat record YAML, checking and
 * normalising some on the way. Global options are driven by GLOBAL_ATTRIBUTE_LIST, followed by a
 * fixed set of keys from the config, tessaro and terraform sections; account options are handled
 * one by one. A failed type check is only logged, so callers can't take a normal return as proof
 * of valid values.
 */
#include <algorithm>
#include <cctype>

#include "lib/haverlock.hpp"
#include "core/record_access.hpp"
#include "lib/haverlock_text.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib {
namespace {

using core::member;

log::Logger& optionsLogger() { return log::getLogger("corvane.lib.haverlock"); }

std::string lower(std::string s) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char can hold for non-ASCII bytes.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string strip(const std::string& s) {
  const char* blanks = " \t\n\r\v\f";
  const auto first = s.find_first_not_of(blanks);
  // A text of blanks only has no first character to cut from, so it ends here as empty text.
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The quotes become part of the stored value, so a version text 1.5 is kept as "1.5" with its
// quotes. Quotes inside the value are not escaped.
std::string inDoubleQuotes(const Common::Json& value) { return "\"" + text::str(value) + "\""; }

}  // namespace

// A key added here is read, checked and given a default by readGlobalConfigOption without further
// code.
const std::vector<std::pair<std::string, std::string>> Common::GLOBAL_ATTRIBUTE_LIST = {
    {"configure_gw_name", "boolean"},
    {"configure_spoke_advertisement", "boolean"},
    {"add_vpc_cidr", "boolean"},
    {"filter_vgw_routes", "boolean"},
    {"filter_tgw_routes", "boolean"},
    {"configure_gw_lb_ep", "boolean"},
    {"configure_transit_gw_egress", "boolean"},
    {"configure_spoke_gw_hs", "boolean"},
    {"migrate_natgw_eip", "boolean"},
    {"deploy_2_spokes_only", "boolean"},
    {"deploy_dummy_spokes", "boolean"},
    {"migrate_natgw_one_spoke_per_az", "boolean"},
};

void Common::validateBoolean(const std::string& scope, const std::string& name, const Json& input) {
  if (!input.is_boolean()) {
    optionsLogger().error("Invalid " + scope + " option " + name + ". Valid input is True or False.");
  }
}

void Common::validateString(const std::string& scope, const std::string& name, const Json& input) {
  if (!input.is_string()) optionsLogger().error("Invalid " + scope + " option " + name + ". Valid input is a string");
}

void Common::readGlobalConfigOption(const Json& data, Json& YAML) {
  const Json& config = member(data, "config");
  for (const auto& [key, type] : GLOBAL_ATTRIBUTE_LIST) {
    if (const Json* value = core::findMember(config, key)) {
      if (type == "boolean") {
        validateBoolean("Global", key, *value);
      } else if (type == "string") {
        validateString("Global", key, *value);
      }
      YAML[key] = *value;
    } else {
      // An option left out of the configuration is no error and logs nothing: a boolean one
      // becomes false.
      YAML[key] = type == "boolean" ? Json(false) : Json("");
    }
  }
  // From here on the values are copied without a type check and have no default.
  YAML["import_resources"] = member(config, "import_resources");
  YAML["natgw_backups_dir"] = member(config, "natgw_backup_dir");
  YAML["tf_controller_access"] = member(member(data, "tessaro"), "tf_controller_access");
  const Json& terraform = member(data, "terraform");
  YAML["tf_cloud"] = member(terraform, "tf_cloud");
  YAML["module_name"] = member(terraform, "module_name");
  YAML["terraform_version"] = inDoubleQuotes(member(terraform, "terraform_version"));
  YAML["tessaro_provider"] = inDoubleQuotes(member(terraform, "tessaro_provider"));
  YAML["aws_provider"] = inDoubleQuotes(member(terraform, "aws_provider"));
}

void Common::readAccountOption(const Json& account, Json& YAML) {
  // The default is set first, so YAML holds the key even when the account leaves it out.
  YAML["onboard_account"] = false;
  if (const Json* onboard = core::findMember(account, "onboard_account")) YAML["onboard_account"] = *onboard;

  if (const Json* found = core::findMember(account, "account_name")) {
    const Json& name = *found;
    // Stored as given first, so a name that isn't a text is still there after the error is logged.
    // A text is overwritten below by its trimmed form.
    YAML["account_name"] = name;
    if (name.is_string()) {
      std::string trimmed = strip(name.get<std::string>());
      // A blank name falls back to the account id: "  " in account 123 becomes "aws-123", while "
      // dev " becomes "dev".
      if (trimmed.empty()) trimmed = "aws-" + text::str(member(account, "account_id"));
      YAML["account_name"] = trimmed;
    } else {
      optionsLogger().error("**Error** account_name must be a string");
    }
  } else {
    optionsLogger().error("**Error** missing account_name attribute");
  }

  // Without this option YAML is left untouched here, so a value it already held stays.
  if (const Json* egress = core::findMember(account, "enable_spoke_egress")) {
    validateBoolean("account", "enable_spoke_egress", *egress);
    YAML["enable_spoke_egress"] = *egress;
  }

  YAML["hpe"] = lower(text::str(member(account, "hpe")));
  YAML["max_hpe_performance"] = nullptr;
  // A null stays null instead of being turned into text and lower-cased.
  if (const Json& max = member(account, "max_hpe_performance"); !max.is_null()) {
    YAML["max_hpe_performance"] = lower(text::str(max));
  }
  YAML["spoke_ha"] = lower(text::str(member(account, "spoke_ha")));
  YAML["spoke_gw_size"] = member(account, "spoke_gw_size");
}

}  // namespace corvane::lib
