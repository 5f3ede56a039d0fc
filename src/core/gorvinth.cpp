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
    const Record& section = member(config, name);
    if (!section.is_object()) {
      throw TypeError("configuration section '" + std::string(name) + "' must be a mapping, not " +
                      kindOf(section));
    }
    merged = gorvinth::_mergeContext(merged, section);
  }
  return merged;
}

// A path component from a setting: text as it is, a number in its digits.
std::string pathText(const Record& value, const char* name) {
  if (value.is_null()) {
    throw TypeError(std::string(name) + " holds no value: the backup folder cannot be placed");
  }
  return text::str(value);
}

pontirel descriptorOf(const Record& merged) {
  std::string base = pathText(member(merged, "backup_folder"), "backup_folder");
  std::string relative = text::str(member(merged, "natgw_backup_dir"));
  relative += "/" + text::str(member(member(merged, "vpc"), "aws_account_id"));
  relative += "/" + text::str(member(merged, "vpc_id"));
  const Record& bucket = member(merged, "s3_bucket");
  // No bucket configured: no value, for which every S3 step logs its alert.
  std::optional<std::string> bucketName;
  if (!bucket.is_null()) bucketName = text::str(bucket);
  return pontirel(std::move(base), std::move(relative), std::move(bucketName));
}

}  // namespace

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
