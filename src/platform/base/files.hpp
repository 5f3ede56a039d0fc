#pragma once
// Small file and path helpers for the backup folders: path joins, presence
// checks, files written once, and the record files of a folder.
#include <string>
#include <vector>

namespace corvane {

// `dir` and `name` joined as path components: one "/" between them, none
// added when `dir` is empty or already ends in "/" (so an empty `name` leaves
// the path ending in "/").
std::string joinPath(const std::string& dir, const std::string& name);

// Whether anything at all is at `path` (a dangling link included). A path
// that cannot be examined counts as nothing there.
bool existsAt(const std::string& path);

// Writes `content` to `path` atomically (writeFileAtomically) unless
// something is there already; true when it wrote, false when it left what
// was there untouched. A file once written is never replaced through here.
// A failed write throws corvane::OSError naming the path and leaves nothing
// at `path`.
bool writeFileOnce(const std::string& path, const std::string& content);

// The regular files of `folder` as paths (joinPath(folder, name)), sorted by
// name; sub-folders, left-over temporary files of the atomic writer and
// anything else are left out. Throws corvane::Error "cannot read the folder
// <folder>: <the system's reason>" when it cannot be read.
std::vector<std::string> folderFiles(const std::string& folder);

}  // namespace corvane
