#pragma once
// The per-VPC settings of a run, made from one per-VPC configuration: the
// top-level keys and the keys of the sections vpc, controller, backup and
// test side by side as one flat set of named settings (a later section wins
// over earlier ones and over the top level, but never with no value), a
// default for aws_account_name, and the VPC's backup descriptor.
//
// Every setting is a deep copy: the settings share nothing with the
// configuration, and neither changes the other afterwards.
#include <optional>
#include <string>

#include "core/pontirel.hpp"
#include "core/record_access.hpp"

namespace corvane::core {

// The workflow account that holds the S3 mirror (the configuration's
// workflow_account section), read with the setting readers. The account id
// is text or a whole number (its digits), or no value; the role is text;
// the region a region name or no value. A value left as no value is the
// instance's own (from its identity document).
struct WorkflowAccount {
  std::optional<std::string> accountId;
  std::string roleName;
  std::optional<std::string> region;
};

// The workflow account of `settings` (a configuration, or a gorvinth's
// settings): none when workflow_account is no value or an empty mapping
// (the environment's credentials then reach S3). KeyError when the key is
// absent; TypeError for a section that is not a mapping, and for an account
// id of another kind ("setting 'workflow_account.aws_account_id' holds a
// list: text or a whole number is needed"); KeyError for a missing
// aws_account_id, role_name or region; the setting readers' errors
// otherwise, each naming "workflow_account.<key>". Nothing is requested.
std::optional<WorkflowAccount> workflowAccount(const Record& settings);

class gorvinth {
 public:
  // Raises, in this order: KeyError when id is absent; corvane::Error
  // "Invalid config <id>, expecting <ids>!" when it is not one of
  // Globals::ModeIds; KeyError / TypeError for a missing section vpc,
  // controller, backup or test, or one that is not a mapping; KeyError for a
  // missing backup_folder, natgw_backup_dir, vpc.aws_account_id, vpc_id,
  // s3_bucket or aws_account_name. The configuration is left unchanged.
  explicit gorvinth(const Record& config);

  // Whether a setting of that name exists (backup_descriptor included).
  bool has(const std::string& name) const;

  // The setting of that name; KeyError naming it when there is none. The
  // backup descriptor is the member below, not a record setting.
  const Record& operator[](const std::string& name) const;

  // Every record setting, in the order of the merged configuration.
  const Record& settings() const { return settings_; }

  // Merges `c2` over a deep copy of `c1`: a key of c2 replaces the copy's
  // entry unless its value is no value and the key is already there; a key
  // first met with no value keeps no value. Nested records are replaced
  // whole. TypeError unless both are mappings.
  static Record _mergeContext(const Record& c1, const Record& c2);

  // aws_account_name of no value becomes "aws-" and the text form of
  // aws_account_id; an empty text stays. KeyError when aws_account_name is
  // absent, or is no value and aws_account_id is absent.
  static void _setDefault(Record& context);

 private:
  Record settings_;

 public:
  // base path backup_folder, relative path
  // <natgw_backup_dir>/<vpc.aws_account_id>/<vpc_id>, bucket s3_bucket. The
  // parts of the relative path are text or whole numbers (in decimal
  // digits); empty, absolute and ".." paths are refused.
  pontirel backup_descriptor;
};

}  // namespace corvane::core
