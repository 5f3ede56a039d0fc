#include "lib/s3.hpp"

#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/Globals.hpp"
#include "lib/haverlock.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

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

// Walks `top` top-down: the files of a folder (in directory order) before
// its sub-folders, each sub-folder in turn. Symbolic links to folders are
// neither walked nor uploaded; a link to a file counts as that file. A folder
// that cannot be read is passed over.
void walkFiles(const std::string& top, const std::function<void(const std::string&)>& onFile) {
  std::error_code ec;
  fs::directory_iterator it(top, ec);
  if (ec) return;
  std::vector<std::string> files, dirs;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    std::error_code dec;
    if (it->is_directory(dec)) {
      std::error_code lec;
      if (!it->is_symlink(lec)) dirs.push_back(name);
    } else {
      files.push_back(name);
    }
  }
  for (const auto& f : files) onFile(join(top, f));
  for (const auto& d : dirs) walkFiles(join(top, d), onFile);
}

void makeFolders(const std::string& dir) {
  std::error_code ec;
  if (fs::exists(dir, ec)) return;
  fs::create_directories(dir, ec);
  if (ec) throw Error("cannot create folder " + dir + ": " + ec.message());
}

}  // namespace

void listAllFiles(S3ClientRef s3_client, const OptionalText& bucket, const std::string& prefix,
                  const std::function<void(const std::string&, const std::string&)>& each,
                  const std::string& contains) {
  if (s3_client == nullptr) {
    s3Logger().warning("  **Alert** failed to listAllFiles - no access to S3.");
    return;
  }
  if (!bucket) throw ValueError("no S3 bucket name given for the listing of " + prefix);
  std::string token;
  while (true) {
    auto page = s3_client->listObjectsV2(*bucket, prefix, token);
    if (auto contents = page.find("Contents"); contents != page.end()) {
      for (const auto& entry : *contents) {
        const std::string key = entry.at("Key").get<std::string>();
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
  walkFiles(folder, [&](const std::string& local) {
    const std::string key = Common::remove_prefix(local, base);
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
  walkFiles(backupdir + "/" + relative_path,
            [&](const std::string& local) { stale.erase(Common::remove_prefix(local, base)); });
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
  const size_t lastSlash = key.rfind('/');
  const std::string sub = lastSlash != std::string::npos && lastSlash > n
                              ? key.substr(n, lastSlash - n)
                              : std::string();
  if (!dryRun()) makeFolders(dest + "/" + sub);
  const std::string local = dest + "/" + key.substr(n);
  std::error_code ec;
  if (fs::is_regular_file(local, ec)) {
    s3Logger().info("    file exist - skipped");
    return;
  }
  s3_client->downloadFile(bucket, key, local);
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
