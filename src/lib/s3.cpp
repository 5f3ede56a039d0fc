#include "lib/s3.hpp"

#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "lib/haverlock.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/stored_json.hpp"

namespace corvane::lib {
namespace fs = std::filesystem;

namespace {

log::Logger& s3Logger() { return log::getLogger("corvane.lib.s3"); }

bool dryRun() { return core::Globals::dry_run; }

bool endsWith(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// Objects that other tools keep beside the mirror; left alone both ways.
bool isForeignObject(const std::string& key) {
  return endsWith(key, ".tfstate") || endsWith(key, ".backup");
}

// A stored record (a history, a NAT gateway backup, a route-table snapshot:
// every file the runs write as JSON is named "*.json" or "*.txt") that the
// loader refuses. Uploading it would replace the mirror's copy, which may be
// the only good one left of what a revert needs.
std::optional<std::string> unreadableRecord(const std::string& local) {
  const std::string name = fs::path(local).filename().string();
  if (!endsWith(name, ".json") && !endsWith(name, ".txt")) return std::nullopt;
  try {
    text::loadStoredJson(local);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

// True when `rest`, the path of a key below the mirror's prefix, is a plain
// relative path: not empty, not absolute, and without empty, "." or ".."
// segments. Only such a path stays inside the local folder.
bool isPlainRelativePath(std::string_view rest) {
  if (rest.empty() || rest.front() == '/') return false;
  size_t start = 0;
  while (true) {
    size_t slash = rest.find('/', start);
    std::string_view seg = rest.substr(start, slash == std::string_view::npos ? rest.npos : slash - start);
    if (seg.empty() || seg == "." || seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Joins like a path join: no "/" is added after a folder that ends in one.
std::string join(const std::string& dir, const std::string& name) {
  return !dir.empty() && dir.back() == '/' ? dir + name : dir + "/" + name;
}

// A folder of the mirrored tree that could not be read.
class FolderWalkError : public OSError {
 public:
  FolderWalkError(const std::string& folder, const std::error_code& ec)
      : OSError("cannot read folder " + folder + ": " + ec.message()) {}
};

// Walks `top` top-down: the files of a folder (in directory order) before
// its sub-folders, each sub-folder in turn. Only regular files and real
// folders count: a symbolic link (to a file or a folder) is never followed,
// and a left-over temporary file of the atomic writer is no record. With
// `alert` set each such entry is named in an Alert line; `onSkipped`, when
// given, is called with its path. A folder that cannot be read ends the walk
// with FolderWalkError: what it holds is unknown, so nothing may be
// concluded from its absence.
using PathVisitor = std::function<void(const std::string&)>;
void walkFiles(const std::string& top, bool alert, const PathVisitor& onFile,
               const PathVisitor& onSkipped = nullptr) {
  std::error_code ec;
  fs::directory_iterator it(top, ec);
  if (ec) throw FolderWalkError(top, ec);
  std::vector<std::string> files, dirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    const fs::file_status st = it->symlink_status(ec);
    if (ec) throw FolderWalkError(top, ec);
    const std::string path = join(top, name);
    std::string skipped;  // the Alert's text, for an entry passed over
    if (fs::is_symlink(st)) {
      skipped = "  **Alert** skipped symbolic link " + path;
    } else if (fs::is_directory(st)) {
      dirs.push_back(name);
    } else if (!fs::is_regular_file(st)) {
      skipped = "  **Alert** skipped " + path + ": not a regular file";
    } else if (isTemporaryFileName(name)) {
      skipped = "  **Alert** skipped temporary file " + path;
    } else {
      files.push_back(name);
    }
    if (skipped.empty()) continue;
    if (alert) s3Logger().warning(skipped);
    if (onSkipped) onSkipped(path);
  }
  if (ec) throw FolderWalkError(top, ec);
  for (const auto& f : files) onFile(join(top, f));
  for (const auto& d : dirs) walkFiles(join(top, d), alert, onFile, onSkipped);
}

// The walk of an upload or of the removal of stale objects: a folder that
// cannot be read fails it with an ERROR line, before any object is removed.
void walkForUpload(const std::string& top, bool alert, const PathVisitor& onFile,
                   const PathVisitor& onSkipped = nullptr) {
  try {
    walkFiles(top, alert, onFile, onSkipped);
  } catch (const FolderWalkError& e) {
    s3Logger().error(std::string("  **Error** ") + e.what() + "; no object removed from S3");
    throw;
  }
}

void makeFolders(const std::string& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return;
  fs::create_directories(dir, ec);
  if (ec) throw OSError("cannot create folder " + dir + ": " + ec.message());
}

// The first of `target`'s sub-paths along `rest` (a plain relative path)
// that is a symbolic link, or "" when none is: writing there would go
// through the link to wherever it points.
std::string symlinkOnTheWay(const std::string& target, std::string_view rest) {
  std::string path = target;
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t slash = rest.find('/', start);
    const size_t end = slash == std::string_view::npos ? rest.size() : slash;
    path += "/" + std::string(rest.substr(start, end - start));
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(path, ec))) return path;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return "";
}

}  // namespace

void listAllFiles(S3ClientRef s3_client, const OptionalText& bucket, const std::string& prefix,
                  const std::function<void(const std::string&, const std::string&)>& each,
                  const std::string& contains) {
  if (s3_client == nullptr) {
    s3Logger().warning("  **Alert** failed to listAllFiles - no access to S3.");
    return;
  }
  if (!bucket) {
    s3Logger().warning("  **Alert** failed to listAllFiles - no S3 bucket name.");
    return;
  }
  std::string token;
  while (true) {
    auto page = s3_client->listObjectsV2(*bucket, prefix, token);
    if (auto contents = page.find("Contents"); contents != page.end()) {
      for (const auto& entry : *contents) {
        const std::string key = core::textMember(entry, "Key");
        if (key.find(contains) == std::string::npos) continue;
        auto lm = entry.find("LastModified");
        each(key, lm != entry.end() && lm->is_string() ? lm->get<std::string>() : std::string());
      }
    }
    auto next = page.find("NextContinuationToken");
    if (next == page.end() || !next->is_string()) return;
    token = next->get<std::string>();
  }
}

void uploadAllFiles(S3ClientRef s3_client, const std::string& backupdir,
                    const std::string& relative_path, const OptionalText& s3_bucket) {
  if (s3_client == nullptr) return;
  const std::string folder = backupdir + "/" + relative_path;
  s3Logger().info("- Upload " + folder + " to S3");
  if (!s3_bucket) {
    s3Logger().info("  **Alert** failed to read S3 bucket name for upload");
    return;
  }
  // Without the local folder there is nothing to mirror; the removal of
  // stale objects would otherwise empty the mirror, the only other copy of
  // the VPC's records.
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    s3Logger().warning("  **Alert** " + folder + " not found, S3 left unchanged");
    return;
  }
  const std::string base = backupdir + "/";
  walkForUpload(folder, true, [&](const std::string& local) {
    const std::string key = Common::remove_prefix(local, base);
    if (const auto why = unreadableRecord(local)) {
      // The local file stays, so the removal below keeps the object too.
      s3Logger().warning("  **Alert** " + local + " is not uploaded, S3 keeps its copy: " + *why);
      return;
    }
    s3Logger().info("  " + local + " to " + *s3_bucket + "/" + key);
    if (!dryRun()) s3_client->uploadFile(local, *s3_bucket, key);
  });
  removeDeletedFilesInS3(s3_client, s3_bucket, backupdir, relative_path);
}

void removeDeletedFilesInS3(S3ClientRef s3_client, const OptionalText& s3_bucket,
                            const std::string& backupdir, const std::string& relative_path) {
  std::error_code ec;
  if (!fs::is_directory(backupdir + "/" + relative_path, ec)) return;
  std::set<std::string> stale;
  listAllFiles(s3_client, s3_bucket, relative_path + "/",
               [&](const std::string& key, const std::string&) {
                 if (!isForeignObject(key)) stale.insert(key);
               });
  const std::string base = backupdir + "/";
  // An entry the walk passes over (a symbolic link, a temporary file) is
  // not known to be gone: its object, and for a linked folder every object
  // below it, stays.
  const auto keepBelow = [&](const std::string& local) {
    const std::string key = Common::remove_prefix(local, base);
    stale.erase(key);
    for (auto it = stale.lower_bound(key + "/"); it != stale.end() && it->starts_with(key + "/");)
      it = stale.erase(it);
  };
  walkForUpload(backupdir + "/" + relative_path, false,
                [&](const std::string& local) { stale.erase(Common::remove_prefix(local, base)); },
                keepBelow);
  if (stale.empty()) return;
  s3Logger().info("- Remove from S3:");
  for (const auto& key : stale) {
    s3Logger().info("  delete " + key);
    if (!dryRun()) s3_client->deleteObject(*s3_bucket, key);
  }
}

void downloadAllFiles(S3ClientRef s3_client, const OptionalText& s3_bucket,
                      const std::string& relative_path, const std::string& target_location) {
  if (!s3_bucket) {
    s3Logger().warning("  **Alert** failed to read S3 bucket name for download");
    return;
  }
  const std::string target = target_location + "/" + relative_path;
  const std::string prefix = relative_path + "/";
  s3Logger().info("- Download S3 " + *s3_bucket + "/" + relative_path + " to " + target);
  if (!dryRun()) makeFolders(target);
  listAllFiles(s3_client, s3_bucket, prefix, [&](const std::string& key, const std::string&) {
    if (isForeignObject(key) || endsWith(key, "/")) return;
    if (!isPlainRelativePath(std::string_view(key).substr(prefix.size()))) {
      s3Logger().warning("  **Alert** skipped unsafe key " + key);
      return;
    }
    if (isTemporaryFileName(key.substr(key.rfind('/') + 1))) {
      s3Logger().warning("  **Alert** skipped temporary file " + key);
      return;
    }
    s3Logger().info("  " + key);
    if (!dryRun()) downloadBucketObj(s3_client, *s3_bucket, target, prefix, key);
  });
}

void downloadBucketObj(S3ClientRef s3_client, const std::string& bucket, const std::string& dest,
                       const std::string& prefix, const std::string& key) {
  const size_t n = prefix.size();
  // Only a key below the prefix whose rest is a plain relative path can be
  // mapped into `dest`; anything else could land outside it.
  if (key.compare(0, n, prefix) != 0 ||
      !isPlainRelativePath(std::string_view(key).substr(n))) {
    s3Logger().warning("  **Alert** skipped unsafe key " + key);
    return;
  }
  // A symbolic link among the local folders or in place of the file would
  // take the object elsewhere.
  const std::string link = symlinkOnTheWay(dest, std::string_view(key).substr(n));
  if (!link.empty()) {
    s3Logger().warning("  **Alert** skipped " + key + ": " + link + " is a symbolic link");
    return;
  }
  const size_t lastSlash = key.rfind('/');
  const std::string sub = lastSlash != std::string::npos && lastSlash > n
                              ? key.substr(n, lastSlash - n)
                              : std::string();
  const std::string local = dest + "/" + key.substr(n);
  // An object that cannot be stored here (a name too long for the file
  // system, a file where its folder should be) is skipped; the others are
  // still fetched. S3 failures go to the caller.
  try {
    if (!dryRun()) makeFolders(dest + "/" + sub);
    std::error_code ec;
    if (fs::is_regular_file(local, ec)) {
      s3Logger().info("    file exist - skipped");
      return;
    }
    s3_client->downloadFile(bucket, key, local);
  } catch (const OSError& e) {
    s3Logger().warning("  **Alert** skipped " + key + ": " + e.what());
  }
}

void deleteFolder(S3ClientRef s3_client, const OptionalText& s3_bucket,
                  const std::string& folder_key) {
  listAllFiles(s3_client, s3_bucket, folder_key + "/",
               [&](const std::string& key, const std::string&) {
                 s3Logger().info("  " + key);
                 if (!dryRun()) s3_client->deleteObject(*s3_bucket, key);
               });
}

void S3BackupCmd::upload() const {
  Common::logOperation(className());
  uploadAllFiles(s3_client, backupdir, relative_path, s3_bucket);
}

void S3BackupCmd::download() const {
  Common::logOperation(className());
  downloadAllFiles(s3_client, s3_bucket, relative_path, backupdir);
}

}  // namespace corvane::lib
