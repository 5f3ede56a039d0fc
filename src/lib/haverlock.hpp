#pragma once
// Common: the utility class of the whole system. Log set-up (main log,
// per-VPC log, the level DETAIL), banners, the narrowing of a multi-account
// configuration to named VPCs and the option readers of that configuration.
// Every operation is class-level; the class is never instantiated. All
// operations that log do so through the logger "corvane.lib.haverlock".
//
// Configurations are records as loaded from YAML (nlohmann::ordered_json).
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/base/error.hpp"

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib {

// A name the logging framework already holds, or one it does not hold.
class AttributeError : public Error {
 public:
  using Error::Error;
};

class Common {
 public:
  using Json = nlohmann::ordered_json;

  Common() = delete;

  // Option key and type word ("boolean" or "string") of every global option
  // of a multi-account configuration, in the order they are read.
  static const std::vector<std::pair<std::string, std::string>> GLOBAL_ATTRIBUTE_LIST;

  // Narrows `config` (an AccountsConfig) in place to the VPCs named in
  // `vpcs` (each item one or more comma-separated names: a bare VPC id or
  // "<account_id>:<vpc_id>"). When a name matches no VPC, logs
  // "**Error** Cannot find the following VPC(s) in YAML: [...]" and throws
  // ProcessExit{1}, the regions already narrowed.
  static void filterVpcInConfig(Json& config, const std::vector<std::string>& vpcs);

  // Logs "- Check EIP usage" and the region's EIP limit ("vpc-max-elastic-ips";
  // 0 when unreadable), the EIPs in use (every address DescribeAddresses
  // lists) and `num_of_spoke`. When the limit minus those in use is below
  // `num_of_spoke`, logs "  **Error** only <left> EIP(s) left, require <n>
  // EIP(s)" and throws ProcessExit{1}. EC2 errors pass to the caller.
  static void checkEipUsage(aws::Ec2Client& ec2_client, int num_of_spoke);

  // Registers the level `levelName` (number `levelNum`) with its logger
  // operation and free function `methodName` (default: levelName in lower
  // case). Throws AttributeError, changing nothing, when the framework or the
  // logger type already holds one of those names.
  static void addLoggingLevel(const std::string& levelName, int levelNum,
                              std::optional<std::string> methodName = std::nullopt);

  // Registers DETAIL (15), sends the main log to
  // "<log_output_path>/log/corvane.log" (creating the folder), lowers the
  // console and main log to DETAIL and applies the logging configuration.
  // A log_output_path that names no folder (no value, a list, a mapping,
  // empty text: core::folderSettingText) is refused before any folder is
  // made; a number is the folder of that name.
  // Once per process: a second call throws AttributeError.
  static void initLogLocation(const Json& config);

  // Adds (or moves) the per-VPC log "<vpc_backup_folder>/corvane.log"
  // (creating the folder) and applies the logging configuration again.
  // Needs DETAIL registered (AttributeError otherwise).
  static void initLogPerVpc(const std::string& vpc_backup_folder);

  // Banners: a block framed by empty lines and rules of 45 characters.
  static void logCommandOptions(const std::string& command);
  static void logOperation(const std::string& command);
  // `text` without its leading `prefix`, or unchanged when it has none.
  static std::string remove_prefix(const std::string& text, const std::string& prefix);
  static void logAccountHeader(const Json& account);
  static void logRegionHeader(const Json& regionObj);
  static void logVpcHeader(const Json& vpc);

  // Log one ERROR line when `input` is not a boolean (resp. a text).
  static void validateBoolean(const std::string& scope, const std::string& name, const Json& input);
  static void validateString(const std::string& scope, const std::string& name, const Json& input);
  // Fill `YAML` with the global options of the AccountsConfig `data`, and
  // with the options of one of its `account_info` entries. A value that fails
  // its check is logged and stored unchanged; a missing required key throws
  // KeyError, the fields read before it kept.
  static void readGlobalConfigOption(const Json& data, Json& YAML);
  static void readAccountOption(const Json& account, Json& YAML);
};

}  // namespace corvane::lib
