/*
 * Turns the words after the program name into checked option records, or ends the run with a usage
 * error. Two option tables are built, the second containing the first, and the words go through
 * the first table tolerantly to find out which mode is wanted. A YAML file name leads to a second
 * look at the words for help and unknown options; without one the full table is parsed strictly
 * and the tag, controller address and region are checked. The parsed values are then copied into
 * plain structs, and applyRunSettings separately hands two of them to the process-wide settings.
 */
#include "app/cli_options.hpp"

#include <algorithm>
#include <limits>

#include "core/Globals.hpp"
#include "platform/base/error.hpp"
#include "platform/cli/quote.hpp"
#include "platform/net/host_names.hpp"

namespace corvane::app {

using cli::ArgumentParser;
using cli::Kind;

namespace {

const char* const kProg = "corvane";

ArgfileOptions argfileOptionsOf(const cli::ParsedArgs& v) {
  ArgfileOptions o;
  o.yaml_file = v.text("yaml_file");
  // The fallback repeats the default declared in buildArgfileParser; keep the two equal.
  o.cmdcnt = v.integer("cmdcnt").value_or(-1);
  o.revert = v.flag("revert");
  o.cleanup = v.flag("cleanup");
  o.s3_download_only = v.flag("s3_download_only");
  o.dry_run = v.flag("dry_run");
  o.clear_s3 = v.flag("clear_s3");
  o.gateway_size_table = v.text("gateway_size_table");
  o.vpcs = v.texts("vpcs");
  return o;
}

// Expects the result of the strict parse. Options the table marks as required become plain
// strings, while most others stay optional so that callers can tell an absent option from an empty
// one.
FullOptions fullOptionsOf(const cli::ParsedArgs& v) {
  FullOptions o;
  // The cast assigns just the inherited part of the record, so both modes read the shared options
  // through the same code.
  static_cast<ArgfileOptions&>(o) = argfileOptionsOf(v);
  o.account_name = v.text("account_name");
  o.backupdir = v.text("backupdir").value_or("backups");
  o.controller_ip = v.text("controller_ip").value_or("");
  o.controller_user = v.text("controller_user").value_or("");
  o.controller_password = v.text("controller_password");
  o.fqdn = v.flag("fqdn");
  o.greenfield = v.flag("greenfield");
  o.ha_public_subnet = v.text("ha_public_subnet");
  o.hpe = v.flag("hpe");
  o.nat_gw_tag = v.text("nat_gw_tag");
  o.network_domain = v.text("network_domain");
  o.profile = v.text("profile").value_or("");
  o.public_subnet = v.text("public_subnet");
  o.region = v.text("region").value_or("");
  o.spoke_gw_name = v.text("spoke_gw_name");
  o.spoke_gw_size = v.text("spoke_gw_size");
  o.replace_nat_gw_only = v.flag("replace_nat_gw_only");
  o.transit_gw = v.text("transit_gw");
  o.vpc = v.text("vpc").value_or("");
  return o;
}

}  // namespace

// The parser is built without a help option, so in the tolerant parse -h is merely an unknown word
// and is left for the full parser, which prints the help of both tables.
ArgumentParser buildArgfileParser() {
  ArgumentParser p(kProg, std::nullopt, false);
  p.add({.names = {"--yaml_file"}});
  // At most one of --cmdcnt, --revert, --cleanup and --s3_download_only may be given. --dry_run
  // and --clear_s3 stay outside the group because they combine with any of them.
  const auto group = p.addExclusiveGroup();
  p.add({.names = {"--cmdcnt"},
         .kind = Kind::Integer,
         .defaultValue = -1LL,
         .help = "stop the migration after this many NAT gateways (0: none); "
                 "default -1: no limit"},
        group);
  p.add({.names = {"--revert"}, .kind = Kind::Flag}, group);
  p.add({.names = {"--cleanup"}, .kind = Kind::Flag}, group);
  p.add({.names = {"--s3_download_only"}, .kind = Kind::Flag}, group);
  p.add({.names = {"--dry_run"}, .kind = Kind::Flag});
  p.add({.names = {"--clear_s3"}, .kind = Kind::Flag});
  p.add({.names = {"--gateway_size_table"}, .help = "Spoke gateway size"});
  p.add({.names = {"--vpcs"},
         .kind = Kind::TextList,
         .help = "list of vpcs in a single string separated by comma, e.g., "
                 "\"<account_id>:<vpc_id1>,<vpc_id2>\""});
  return p;
}

ArgumentParser buildParser(const ArgumentParser& argfileParser) {
  ArgumentParser p(kProg, "Corvane");
  // Copying the options from the first table keeps their kinds, defaults and exclusive group the
  // same in both parses.
  p.addOptionsOf(argfileParser);
  auto text = [&](const char* name, const char* help, bool required = false) {
    p.add({.names = {name}, .required = required, .help = help});
  };
  auto flag = [&](const char* name, const char* help) {
    p.add({.names = {name}, .kind = Kind::Flag, .help = help});
  };
  text("--account-name", "Tessaro account name");
  p.add({.names = {"--backupdir"},
         .defaultValue = std::string("backups"),
         .help = "Directory to save backups to, defaults to backups"});
  text("--controller-ip", "Controller IP", true);
  text("--controller-user", "Controller user", true);
  text("--controller-password", "Controller password");
  flag("--fqdn", "Enable Egress FQDN Discovery on the Spoke Gateways");
  flag("--greenfield", "Existing environment doesn't have any Spoke or Standalone Gateways");
  text("--ha-public-subnet", "Public subnet for HA gateway");
  flag("--hpe", "Enable HPE on the Spoke Gateways");
  text("--nat-gw-tag", "Tag used to filter NAT gateways. The format should be key:value.");
  text("--network-domain", "Network domain for Tessaro gateway");
  text("--profile", "AWS Credentials Profile Name", true);
  text("--public-subnet", "Public subnet for Tessaro Gateway");
  text("--region", "Region", true);
  text("--spoke-gw-name", "Spoke gateway name");
  text("--spoke-gw-size", "Spoke gateway size");
  flag("--replace-nat-gw-only",
       "Free up EIPs by replacing existing NAT gateways with temporary ones");
  text("--transit-gw", "The transit gateway to attach to");
  text("--vpc", "VPC", true);
  return p;
}

CommandLine parseCommandLine(const std::vector<std::string>& words, cli::Console console) {
  ArgumentParser argfileParser = buildArgfileParser();
  argfileParser.setConsole(console);
  ArgumentParser parser = buildParser(argfileParser);
  parser.setConsole(console);

  // Words outside the first table are dropped here without complaint: for "--vpc vpc-1" no
  // yaml_file is set, and the strict parse below reads the words again.
  CommandLine result{Mode::ConfigurationDriven,
                     argfileOptionsOf(argfileParser.parseKnown(words).values), std::nullopt};
  // An empty file name is a mistake (an unset shell variable, say), not a
  // request for the single-VPC flow.
  if (result.ns.yaml_file && result.ns.yaml_file->empty()) {
    argfileParser.error("argument --yaml_file: expected a file name, got ''");
  }
  if (result.ns.yaml_file) {
    // The configuration-driven mode reads the first table only. Help still
    // wins wherever it stands, and a word that neither table knows (a
    // misspelled --dry_run, say) must stop the run rather than be dropped.
    const cli::KnownArgs known = parser.parseKnown(words, {.checkRequired = false});
    // Required options such as --vpc are not demanded in this mode, so the leftover words are the
    // one thing to reject.
    if (!known.rest.empty()) parser.error(parser.unrecognizedArguments(known.rest));
    return result;
  }
  result.mode = Mode::SingleVpc;
  result.args = fullOptionsOf(parser.parse(words));
  try {
    // Called for its check alone; the split result is discarded and the option keeps its text.
    splitNatGwTag(result.args->nat_gw_tag);
  } catch (const ValueError& e) {
    // Turns the exception into a usage error that names the option, ending with status 2 like
    // other rejected words.
    parser.error("argument --nat-gw-tag: " + std::string(e.what()));
  }
  checkAddressOptions(parser, result.args->controller_ip, result.args->region);
  return result;
}

void applyRunSettings(const ArgfileOptions& ns) {
  core::Globals::dry_run = ns.dry_run;
  // Clamping comes before the narrowing cast, since a bare cast could wrap: 4294967297 would
  // become 1 and stop the run after one NAT gateway, whereas here it becomes 2147483647.
  core::Globals::cmdcnt = static_cast<int>(std::clamp<long long>(
      ns.cmdcnt, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

void checkAddressOptions(const cli::ArgumentParser& parser, const std::string& controllerIp,
                         const std::string& region) {
  // The controller address is checked first, and error() does not return, so one bad value is
  // reported per run.
  if (!net::isHostAndPort(controllerIp))
    parser.error("argument --controller-ip: not a host name or an IPv4 or [IPv6] address with an optional "
                 ":port: " + cli::quoted(controllerIp));
  if (!net::isRegionName(region))
    parser.error("argument --region: not a region name (at most 63 lower-case letters, digits and hyphens): " +
                 cli::quoted(region));
}

std::optional<TagFilter> splitNatGwTag(const std::optional<std::string>& tag) {
  // An empty tag counts as no filter, so it passes the check instead of being refused for its
  // missing colon.
  if (!tag || tag->empty()) return std::nullopt;
  const auto colon = tag->find(':');
  if (colon == std::string::npos) {
    throw ValueError("the format should be key:value, got " + cli::quoted(*tag));
  }
  // "Name:a:b" gives key "Name" and value "a:b"; ":x" gives an empty key, which is accepted. The
  // npos test above must come first, because npos + 1 wraps to 0 and both halves would be the
  // whole tag.
  return TagFilter{tag->substr(0, colon), tag->substr(colon + 1)};
}

}  // namespace corvane::app
