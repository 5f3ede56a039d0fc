/*
 * Maps a folder recorded in a memento to one under the run's VPC backup folder, and refuses names
 * that hold a slash or two dots. storedFolder() first compares the record's VPC with runVpc(),
 * then rebases the path on vpcBackupFolder(), so both must be set before a restore for these steps
 * to apply. The checks work on the text alone and do not look at the filesystem.
 */
#include "core/stored_paths.hpp"

#include <optional>
#include <vector>

#include "core/run_state.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"

namespace corvane::core {
namespace {

std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> out;
  std::string::size_type start = 0;
  // With <=, a trailing slash gives an empty last segment: "a/b/" becomes "a", "b" and "".
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

}  // namespace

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
  // A leading slash gives an empty segment, which an empty id would match.
  if (!vpc_id.empty()) {
    // No break, so the last match wins: "/old/vpc-1/x/vpc-1/nat" keeps only "nat".
    for (std::size_t i = 0; i < segments.size(); ++i)
      if (segments[i] == vpc_id) at = i;
  }
  if (!at) {
    throw Error("the stored folder " + stored + " names no folder of " + vpc_id +
                "; nothing is read or removed through it");
  }
  std::string result = *base;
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

void safeName(const std::string& name, const std::string& what, const std::string& /*loggerName*/) {
  // Two dots are refused anywhere, so "a..b" fails too; an empty name passes.
  if (name.find('/') == std::string::npos && name.find("..") == std::string::npos) return;
  throw Error("the stored " + what + " '" + name + "' holds \"/\" or \"..\"; nothing is read or removed through it");
}

}  // namespace corvane::core
