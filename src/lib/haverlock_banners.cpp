/*
 * Writes framed headings to the log for commands, operations, accounts, regions and VPCs. Each
 * banner opens and closes at the level of its body, so a level threshold shows or hides the block
 * as a whole: operations and accounts go out at WARNING, the others at INFO. The header methods
 * pull their values out of the records and turn them into text before joining them to a label.
 */
#include <string>

#include "lib/haverlock.hpp"
#include "core/record_access.hpp"
#include "lib/haverlock_text.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib {
namespace {

using core::member;
using core::listMember;

log::Logger& logger() { return log::getLogger("corvane.lib.haverlock"); }

// The frame around a banner body: an empty line, the rule, an empty line.
void open(int level, char ruleChar) {
  logger().log(level, "");
  logger().log(level, std::string(45, ruleChar));
  logger().log(level, "");
}

void close(int level, char ruleChar) {
  logger().log(level, "");
  logger().log(level, std::string(45, ruleChar));
  logger().log(level, "");
}

}  // namespace

void Common::logCommandOptions(const std::string& command) {
  open(log::INFO, '#');
  logger().info(command);
  close(log::INFO, '#');
}

void Common::logOperation(const std::string& command) {
  open(log::WARNING, '-');
  logger().warning(command);
  close(log::WARNING, '-');
}

std::string Common::remove_prefix(const std::string& text, const std::string& prefix) {
  // A text shorter than the prefix compares unequal and comes back whole. One occurrence at most
  // is cut: "aws-aws-x" without "aws-" gives "aws-x".
  if (text.compare(0, prefix.size(), prefix) == 0) return text.substr(prefix.size());
  return text;
}

void Common::logAccountHeader(const Json& account) {
  open(log::WARNING, '+');
  logger().warning("    Account ID :  " + text::str(member(account, "account_id")));
  logger().warning("    Role       :  " + text::str(member(account, "role_name")));
  close(log::WARNING, '+');
}

void Common::logRegionHeader(const Json& regionObj) {
  open(log::INFO, '=');
  logger().info("    Region     :  " + text::str(member(regionObj, "region")));
  close(log::INFO, '=');
}

void Common::logVpcHeader(const Json& vpc) {
  // Everything but the id is worked out before the first line is written.
  std::vector<std::string> names;
  // An untagged VPC may have no Tags, hence the test before the list is read.
  if (vpc.is_object() && vpc.contains("Tags")) {
    for (const auto& tag : listMember(vpc, "Tags")) {
      if (member(tag, "Key") == "Name") names.push_back(text::str(member(tag, "Value")));
    }
  }
  std::vector<std::string> cidrs;
  for (const auto& assoc : listMember(vpc, "CidrBlockAssociationSet")) {
    // A block in another state, such as "disassociated", is left out of the CIDRs line.
    if (member(member(assoc, "CidrBlockState"), "State") == "associated") cidrs.push_back(text::str(member(assoc, "CidrBlock")));
  }
  open(log::INFO, '-');
  // The first Name tag wins; without one the label stands alone.
  logger().info(names.empty() ? "    Vpc Name :" : "    Vpc Name : " + names.front());
  logger().info("    Vpc ID   : " + text::str(member(vpc, "VpcId")));
  logger().info("    CIDRs    : " + haverlock_text::printedList(cidrs));
  close(log::INFO, '-');
}

}  // namespace corvane::lib
