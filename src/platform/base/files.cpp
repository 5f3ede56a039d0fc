/*
 * Joins paths, tests for presence, writes a file only where nothing exists, and lists a folder's
 * record files in name order. Writing goes through the atomic writer, and the listing skips the
 * temporary files that writer may leave.
 */
#include "platform/base/files.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"

namespace corvane {

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

bool existsAt(const std::string& path) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link exists; on an error the status is
  // unknown, which counts as absent.
  return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

bool writeFileOnce(const std::string& path, const std::string& content) {
  if (existsAt(path)) return false;
  writeFileAtomically(path, content);
  return true;
}

std::vector<std::string> folderFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) throw Error("cannot read the folder " + folder + ": " + ec.message());
  std::vector<std::string> names;
  // A failed increment sets ec and turns the iterator into the end, so the check after the loop
  // reports it.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kindEc;
    const std::string name = it->path().filename().string();
    // A writer killed before its rename leaves a temporary file: no record.
    if (it->is_regular_file(kindEc) && !isTemporaryFileName(name)) names.push_back(name);
  }
  if (ec) throw Error("cannot read the folder " + folder + ": " + ec.message());
  std::sort(names.begin(), names.end());
  std::vector<std::string> paths;
  for (const auto& n : names) paths.push_back(joinPath(folder, n));
  return paths;
}

}  // namespace corvane
