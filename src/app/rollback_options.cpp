// rollback's command line.
#include <algorithm>

#include "app/cli_options.hpp"
#include "app/rollback.hpp"

namespace corvane::app {
namespace {

// "vpc-" and one or more lower-case hexadecimal digits, nothing else.
bool isVpcId(const std::string& text) {
  const std::string prefix = "vpc-";
  if (text.size() <= prefix.size() || text.compare(0, prefix.size(), prefix) != 0) return false;
  return std::all_of(text.begin() + prefix.size(), text.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

cli::ArgumentParser buildRollbackParser() {
  cli::ArgumentParser p("rollback", "Restore route tables from backup");
  p.add({.names = {"--backupdir"},
         .defaultValue = std::string("backups"),
         .help = "Directory to look for backups in, defaults to backups"});
  p.add({.names = {"--controller-ip"}, .required = true, .help = "Controller IP"});
  p.add({.names = {"--controller-user"}, .required = true, .help = "Controller user"});
  p.add({.names = {"--controller-password"}, .help = "Controller password"});
  p.add({.names = {"--profile"}, .required = true, .help = "AWS Credentials Profile Name"});
  p.add({.names = {"--region"}, .required = true, .help = "Region"});
  p.add({.names = {"--vpc"}, .required = true, .help = "Rollback this VPC"});
  return p;
}

RollbackOptions parseRollbackCommandLine(const std::vector<std::string>& words,
                                         cli::Console console) {
  cli::ArgumentParser parser = buildRollbackParser();
  parser.setConsole(console);
  const cli::ParsedArgs v = parser.parse(words);
  RollbackOptions o;
  o.backupdir = v.text("backupdir").value_or("backups");
  o.controller_ip = v.text("controller_ip").value_or("");
  o.controller_user = v.text("controller_user").value_or("");
  o.controller_password = v.text("controller_password");
  o.profile = v.text("profile").value_or("");
  o.region = v.text("region").value_or("");
  o.vpc = v.text("vpc").value_or("");
  // The VPC id names a folder under --backupdir: nothing else may reach the
  // path through it.
  if (!isVpcId(o.vpc))
    parser.error("argument --vpc: not a VPC id (vpc- and hexadecimal digits): '" + o.vpc + "'");
  // The controller address and the region become part of the URLs the
  // login form and the signed requests go to.
  checkAddressOptions(parser, o.controller_ip, o.region);
  return o;
}

}  // namespace corvane::app
