#pragma once
// The one writer of the files a configuration-driven run keeps: histories,
// NAT gateway and route table backups, snapshot folders, and the
// generated test configurations. In a dry run it leaves the disk as it is:
// nothing is written, no folder made, renamed or removed. Reading is never
// affected, and callers log what they would do either way.
//
// The single-VPC flow and rollback write their backups through their own
// writers and never come here.
#include <string>
#include <system_error>

namespace corvane::lib::run_files {

// Whether this run changes its files (false in a dry run). Callers that skip
// more than the write itself (the look-up that only feeds a backup, the
// lines about a file written) ask this once.
bool written();

// `content` written whole to `path` (temporary file, sync, rename); nothing
// in a dry run.
void writeWhole(const std::string& path, const std::string& content);

// As writeFileOnce (platform/base/files.hpp): writes unless something is at `path` already,
// and says whether it wrote. False in a dry run, which writes nothing.
bool writeOnce(const std::string& path, const std::string& content);

// The folder and its parents; the error of the creation, none in a dry run
// (which creates nothing). Callers word their own error text.
std::error_code makeFolders(const std::string& dir);

// Whatever is at `path` removed, with everything in it; the error of the
// removal, none in a dry run (which removes nothing) or when nothing is
// there. Callers word their own error text.
std::error_code removeAll(const std::string& path);

}  // namespace corvane::lib::run_files
