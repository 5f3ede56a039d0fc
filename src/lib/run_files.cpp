/*
 * Puts each change to the run's files behind written(), which reads the dry-run setting on every
 * call, so callers can follow the same path in both modes.
 */
#include "lib/run_files.hpp"

#include <filesystem>

#include "core/Globals.hpp"
#include "platform/base/files.hpp"
#include "platform/base/atomic_file.hpp"

namespace corvane::lib::run_files {

// The only place the run's files consult the dry-run setting.
bool written() { return !core::Globals::dry_run; }

void writeWhole(const std::string& path, const std::string& content) {
  if (written()) writeFileAtomically(path, content);
}

bool writeOnce(const std::string& path, const std::string& content) {
  // False has two meanings here: a dry run, or something already at `path`.
  return written() && writeFileOnce(path, content);
}

std::error_code makeFolders(const std::string& dir) {
  std::error_code ec;
  if (written()) std::filesystem::create_directories(dir, ec);
  return ec;
}

std::error_code removeAll(const std::string& path) {
  std::error_code ec;
  if (written()) std::filesystem::remove_all(path, ec);
  return ec;
}

}  // namespace corvane::lib::run_files
