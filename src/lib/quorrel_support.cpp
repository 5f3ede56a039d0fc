/*
 * Holds file, tag and stored-path helpers together with two process-wide settings, the run's VPC
 * and its backup folder. Both settings live in slots that a reset hook clears. storedFolder
 * depends on them: the run's VPC decides whether a record is accepted, and the backup folder
 * decides where its path is placed, so both must be set before a restore for these checks to
 * apply.
 */
#include "lib/quorrel_support.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <system_error>

#include "core/Globals.hpp"
#include "core/aws_clients.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib::quorrel {
namespace {

namespace fs = std::filesystem;

// The hook is registered once, on the first call, by initialising a static. The slot is declared
// first so that it exists before the hook can refer to it.
std::optional<std::string>& backupFolderSlot() {
  static std::optional<std::string> slot;
  static const bool hooked = [] {
    registerResetHook("corvane.lib.quorrel.vpc_backup_folder", [] { slot.reset(); });
    return true;
  }();
  (void)hooked;
  return slot;
}

// Empty segments are kept: "/a//b/" gives "", "a", "", "b", "". The `<=` in the loop yields the
// last empty one, and an empty path gives a single empty segment.
std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

std::optional<std::string>& runVpcSlot() {
  static std::optional<std::string> slot;
  static const bool hooked = [] {
    registerResetHook("corvane.lib.quorrel.run_vpc", [] { slot.reset(); });
    return true;
  }();
  (void)hooked;
  return slot;
}

}  // namespace

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool existsAt(const std::string& path) {
  std::error_code ec;
  // symlink_status does not follow a link, which is why a dangling one counts as present; the
  // error_code form keeps a failed look-up from throwing.
  return fs::exists(fs::symlink_status(path, ec));
}

bool writeFileOnce(const std::string& path, const std::string& content) {
  if (existsAt(path)) return false;
  writeFileAtomically(path, content);
  return true;
}

std::vector<std::string> folderFiles(const std::string& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw Error("cannot read the folder " + folder + ": " + ec.message());
  std::vector<std::string> names;
  // When increment fails, the iterator becomes the end iterator and the loop stops as if finished.
  // The check of `ec` after it keeps a partial listing from passing as complete.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kindEc;
    const std::string name = it->path().filename().string();
    // A writer killed before its rename leaves a temporary file: no record.
    if (it->is_regular_file(kindEc) && !isTemporaryFileName(name)) names.push_back(name);
  }
  if (ec) throw Error("cannot read the folder " + folder + ": " + ec.message());
  // Directory order is unspecified, so sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(joinPath(folder, n));
  return paths;
}

Json withoutAwsTags(const Json& tags) {
  Json kept = Json::array();
  if (tags.is_null()) return kept;
  if (!tags.is_array()) throw TypeError("The tags are not a list: " + text::repr(tags));
  for (const Json& tag : tags) {
    if (tag.is_object()) {
      auto key = tag.find("Key");
      // A match at position 0 is a prefix test: "aws:x" is dropped, while "Aws:x" and "my-aws:x"
      // are kept. Entries without a string Key are kept as well.
      if (key != tag.end() && key->is_string() && key->get<std::string>().rfind("aws:", 0) == 0)
        continue;
    }
    kept.push_back(tag);
  }
  return kept;
}

void writeTrace(const std::exception& e) { std::cerr << "Traceback: " << e.what() << std::endl; }

std::shared_ptr<aws::Ec2Client> currentEc2Client() {
  if (!core::Globals::aws_client_manager)
    throw Error("No AWS client manager is set: a memento cannot be restored without one");
  return core::Globals::aws_client_manager->getEc2Client();
}

void setVpcBackupFolder(std::optional<std::string> folder) { backupFolderSlot() = std::move(folder); }

const std::optional<std::string>& vpcBackupFolder() { return backupFolderSlot(); }

void setRunVpc(std::optional<std::string> vpc_id) { runVpcSlot() = std::move(vpc_id); }

const std::optional<std::string>& runVpc() { return runVpcSlot(); }

// With base /b/vpc-1 and vpc_id vpc-1, the stored folder /old/vpc-1/run/./snap becomes
// /b/vpc-1/run/snap.
std::string storedFolder(const std::string& stored, const std::string& vpc_id, const std::string& /*loggerName*/) {
  // A record of another VPC (edited, or copied from another folder) would
  // read this VPC's backups and act on the other VPC's resources.
  const auto& run = runVpc();
  if (run && vpc_id != *run) {
    throw Error("the record names VPC " + vpc_id + ", not this run's VPC " + *run +
                "; nothing is read or removed through it");
  }
  const auto& base = vpcBackupFolder();
  if (!base) return stored;
  const std::vector<std::string> segments = segmentsOf(stored);
  std::optional<std::size_t> at;
  // An empty id would match the empty segment before a leading "/", so it is never searched for
  // and ends in the refusal below.
  if (!vpc_id.empty()) {
    for (std::size_t i = 0; i < segments.size(); ++i)
      if (segments[i] == vpc_id) at = i;
  }
  if (!at) {
    throw Error("the stored folder " + stored + " names no folder of " + vpc_id +
                "; nothing is read or removed through it");
  }
  std::string result = *base;
  // Only segments after the match reach the result, so a ".." before it has no effect and is not
  // refused.
  for (std::size_t i = *at + 1; i < segments.size(); ++i) {
    if (segments[i] == "..") {
      throw Error("the stored folder " + stored + " leads out of " + *base +
                  "; nothing is read or removed through it");
    }
    if (segments[i].empty() || segments[i] == ".") continue;
    result = joinPath(result, segments[i]);
  }
  return result;
}

// The test is for ".." anywhere, so "a..b" is refused too, while an empty name passes.
void safeName(const std::string& name, const std::string& what, const std::string& /*loggerName*/) {
  if (name.find('/') == std::string::npos && name.find("..") == std::string::npos) return;
  throw Error("the stored " + what + " '" + name + "' holds \"/\" or \"..\"; nothing is read or removed through it");
}

}  // namespace corvane::lib::quorrel
