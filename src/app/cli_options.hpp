#pragma once
// corvane's command line: the two option tables and the parse that decides
// between the configuration-driven mode and the single-VPC flow.
#include <optional>
#include <string>
#include <vector>

#include "platform/cli/argument_parser.hpp"

namespace corvane::app {

// `ns`: the options of the configuration-driven mode (the first table).
struct ArgfileOptions {
  std::optional<std::string> yaml_file;
  long long cmdcnt = -1;  // negative: no limit
  bool revert = false;
  bool cleanup = false;
  bool s3_download_only = false;
  bool dry_run = false;
  bool clear_s3 = false;
  std::optional<std::string> gateway_size_table;
  std::optional<std::vector<std::string>> vpcs;  // one text per --vpcs, in order
};

// `args`: every option, as the single-VPC flow reads them.
struct FullOptions : ArgfileOptions {
  std::optional<std::string> account_name;
  std::string backupdir = "backups";
  std::string controller_ip;
  std::string controller_user;
  std::optional<std::string> controller_password;
  bool fqdn = false;
  bool greenfield = false;
  std::optional<std::string> ha_public_subnet;
  bool hpe = false;
  std::optional<std::string> nat_gw_tag;  // "key:value"; checked by the parse
  std::optional<std::string> network_domain;
  std::string profile;
  std::optional<std::string> public_subnet;
  std::string region;
  std::optional<std::string> spoke_gw_name;
  std::optional<std::string> spoke_gw_size;
  bool replace_nat_gw_only = false;
  std::optional<std::string> transit_gw;
  std::string vpc;
};

// `argfile_parser`: the first table, without a help option.
cli::ArgumentParser buildArgfileParser();
// `parser`: "-h/--help", the first table (with its exclusive group), then the
// options of the single-VPC flow.
cli::ArgumentParser buildParser(const cli::ArgumentParser& argfileParser);

enum class Mode { ConfigurationDriven, SingleVpc };

struct CommandLine {
  Mode mode;
  ArgfileOptions ns;
  std::optional<FullOptions> args;  // set in the single-VPC flow only
};

// Reads the words after the program name. The first table is parsed
// tolerantly; a --yaml_file chooses the configuration-driven mode, else the
// full table is parsed strictly for the single-VPC flow. In both modes -h or
// --help, wherever it stands, prints the help of the full table and ends with
// ProcessExit{0} before anything runs (an error in a first-table option, or
// one met before the help option, still wins).
// A rejected command line ends with ProcessExit{2} after the usage line and
// the error on the error stream, before anything else runs:
// - a bad value or a conflict within the first table, in either mode, and an
//   empty --yaml_file;
// - in the configuration-driven mode, a word that neither table knows
//   (options of the second table are accepted there and ignored);
// - in the single-VPC flow, anything the full parse rejects, a
//   --nat-gw-tag value without ":", and a --controller-ip or --region that
//   checkAddressOptions refuses.
// An unknown option is named in the error without the words after it.
CommandLine parseCommandLine(const std::vector<std::string>& words, cli::Console console = {});

// Copies --dry_run and --cmdcnt into the process-wide run settings (both
// modes do this; only the command handlers read them). A --cmdcnt beyond the
// range of the setting is held at its nearest end: a count too large to reach
// still means "no stop", a negative one still means "no limit".
void applyRunSettings(const ArgfileOptions& ns);

// The options that become part of an address, checked for their form
// before anything runs: --controller-ip a host name or an IPv4 or [IPv6]
// address with an optional port, --region a region name
// (platform/net/host_names). A refusal is parser.error (the usage line, the
// error naming the option and the value, ProcessExit{2}).
void checkAddressOptions(const cli::ArgumentParser& parser, const std::string& controllerIp,
                         const std::string& region);

struct TagFilter {
  std::string key;
  std::string value;
};

// The --nat-gw-tag value split at its first ":" (the value keeps any further
// ":"). No value for an absent or empty tag. Throws ValueError for a
// non-empty tag without ":".
std::optional<TagFilter> splitNatGwTag(const std::optional<std::string>& tag);

}  // namespace corvane::app
