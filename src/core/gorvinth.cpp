#include "core/gorvinth.hpp"

#include "core/Globals.hpp"
#include "platform/base/error.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::core {
namespace {

constexpr const char* kSections[] = {"vpc", "controller", "backup", "test"};

Record mergedSettings(const Record& config) {
  const Record& id = member(config, "id");
  if (!containsModeId(Globals::ModeIds, id)) {
    throw Error("Invalid config " + text::str(id) + ", expecting " + modeIdsText(Globals::ModeIds) +
                "!");
  }
  Record merged = config;
  for (const char* name : kSections) {
    const Record* section = findMember(config, name);
    // Keys are exact: "VPC:" does not stand for "vpc:".
    if (section == nullptr) {
      throw KeyError(name, "the configuration has no section '" + std::string(name) + "'");
    }
    if (!section->is_object()) {
      throw TypeError("configuration section '" + std::string(name) + "' must be a mapping, not " +
                      kindOf(*section));
    }
    merged = gorvinth::_mergeContext(merged, *section);
  }
  return merged;
}

// A part of the backup path as text: text as it is, a whole number in
// decimal digits (an account id, a folder such as 2024).
std::string pathText(const Record& value, const char* name) {
  if (!value.is_string() && !value.is_number_integer() && !value.is_number_unsigned())
    refuseSetting(name, value, "text");
  return text::str(value);
}

// One folder name of the backup path from a setting: it must name exactly
// one folder, so that the VPC folder and its S3 keys stay below the base
// folder.
std::string folderName(const Record& value, const char* name) {
  const std::string text = pathText(value, name);
  if (text.empty() || text == "." || text == ".." || text.find('/') != std::string::npos)
    throw ValueError("setting '" + std::string(name) + "' is '" + text + "': one folder name is needed");
  return text;
}

// natgw_backup_dir: a relative path inside the base folder, without "..".
std::string relativeFolder(const Record& merged) {
  const std::string dir = pathText(member(merged, "natgw_backup_dir"), "natgw_backup_dir");
  if (dir.empty()) throw ValueError("setting 'natgw_backup_dir' is empty: text is needed");
  bool up = false;
  std::string::size_type from = 0;
  while (from <= dir.size()) {
    const auto slash = dir.find('/', from);
    const std::string part = dir.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
    if (part == "..") up = true;
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  if (dir.front() == '/' || up)
    throw ValueError("setting 'natgw_backup_dir' is '" + dir +
                     "': a relative path inside backup_folder (without '..') is needed");
  return dir;
}

pontirel descriptorOf(const Record& merged) {
  member(merged, "backup_folder");
  // An empty base folder would place the backups under the filesystem root.
  std::string base = textSetting(merged, "backup_folder");
  member(merged, "natgw_backup_dir");
  std::string relative = relativeFolder(merged);
  relative += "/" + folderName(member(member(merged, "vpc"), "aws_account_id"), "aws_account_id");
  relative += "/" + folderName(member(merged, "vpc_id"), "vpc_id");
  const Record& bucket = member(merged, "s3_bucket");
  // No bucket configured: no value, for which every S3 step logs its alert.
  std::optional<std::string> bucketName;
  if (!bucket.is_null()) bucketName = textSetting(merged, "s3_bucket");
  return pontirel(std::move(base), std::move(relative), std::move(bucketName));
}

}  // namespace

std::optional<WorkflowAccount> workflowAccount(const Record& settings) {
  const Record& section = setting(settings, "workflow_account");
  if (section.is_null()) return std::nullopt;
  if (!section.is_object()) refuseSetting("workflow_account", section, "a mapping");
  if (section.empty()) return std::nullopt;
  // Its keys as settings named "workflow_account.<key>", so that a refusal
  // is not taken for one of the VPC's own role_name or region.
  Record named = Record::object();
  for (auto it = section.begin(); it != section.end(); ++it) named["workflow_account." + it.key()] = it.value();
  WorkflowAccount account;
  const std::string idName = "workflow_account.aws_account_id";
  const Record& id = setting(named, idName);
  if (!id.is_null()) {
    if (!id.is_string() && !id.is_number_integer() && !id.is_number_unsigned())
      refuseSetting(idName, id, "text or a whole number");
    account.accountId = text::str(id);
    if (account.accountId->empty()) throw ValueError("setting '" + idName + "' is empty: text is needed");
  }
  account.roleName = textSetting(named, "workflow_account.role_name");
  account.region = optionalRegionSetting(named, "workflow_account.region");
  return account;
}

gorvinth::gorvinth(const Record& config)
    : settings_(mergedSettings(config)), backup_descriptor(descriptorOf(settings_)) {
  settings_.erase("backup_descriptor");
  _setDefault(settings_);
}

bool gorvinth::has(const std::string& name) const {
  return name == "backup_descriptor" || settings_.contains(name);
}

const Record& gorvinth::operator[](const std::string& name) const {
  const auto it = settings_.find(name);
  if (it == settings_.end()) throw KeyError(name);
  return *it;
}

Record gorvinth::_mergeContext(const Record& c1, const Record& c2) {
  if (!c1.is_object() || !c2.is_object()) {
    throw TypeError("only mappings can be merged, not " + kindOf(c1.is_object() ? c2 : c1));
  }
  Record result = c1;
  for (auto it = c2.begin(); it != c2.end(); ++it) {
    if (it.value().is_null() && result.contains(it.key())) continue;
    result[it.key()] = it.value();
  }
  return result;
}

void gorvinth::_setDefault(Record& context) {
  if (member(context, "aws_account_name").is_null()) {
    context["aws_account_name"] = "aws-" + text::str(member(context, "aws_account_id"));
  }
}

}  // namespace corvane::core
