#pragma once
// The S3 backup mirror: the copy of a VPC backup folder in the run's bucket.
//
// Key layout: the file <backupdir>/<relative_path>/<P> (P the path below the
// mirrored folder, "/" between folder names) is the object
// <relative_path>/<P>. The mirror of a VPC is every object whose key begins
// with <relative_path>/. Keys ending in ".tfstate" or ".backup" belong to
// other tools: the download skips them and the upload never removes them.
// Neither direction follows a symbolic link, and the left-over temporary
// files of the atomic writer ("<name>.tmp.XXXXXX") are no records: both
// directions skip them (with an Alert line).
//
// With the dry-run flag set the mirror sends listings and logs every line but
// uploads, downloads and deletes nothing and creates no local folder.
#include <functional>
#include <optional>
#include <string>

#include "platform/awssdk/s3_client.hpp"

namespace corvane::lib {

// The S3 client of a run, not owned; null stands for "no access to S3".
using S3ClientRef = aws::S3Client*;
using OptionalText = std::optional<std::string>;

// Calls `each(key, lastModified)` for every object of `bucket` whose key
// begins with `prefix` and contains `contains`, page after page in listing
// order; a page is requested only once every object of the one before has
// been handled. Without a client, or a bucket of no value: a WARNING alert
// and no call. A failing listing fails with the client's error.
void listAllFiles(S3ClientRef s3_client, const OptionalText& bucket, const std::string& prefix,
                  const std::function<void(const std::string& key,
                                           const std::string& lastModified)>& each,
                  const std::string& contains = "");

// Uploads every regular file below <backupdir>/<relative_path> under its
// key, then removes the mirror's stale objects. Symbolic links and left-over
// temporary files are skipped with an alert each, and so is a stored record
// (a file named "*.json" or "*.txt": histories, NAT gateway backups,
// route-table snapshots) that the stored-JSON loader refuses ("  **Alert**
// <file> is not uploaded, S3 keeps its copy: <reason>"). The object of a
// skipped file stays as it is: a worse local copy never replaces or removes
// a good one in S3. Without a client it does
// nothing; without a bucket, or when the local folder does not exist, it
// logs an alert and does nothing more. A failed upload or listing ends it;
// what was done before stays done. A folder that cannot be read ends it
// with an ERROR line and OSError before any object is removed.
void uploadAllFiles(S3ClientRef s3_client, const std::string& backupdir,
                    const std::string& relative_path, const OptionalText& s3_bucket);

// Deletes every object of the mirror that has no local file, except the
// objects of other tools (".tfstate", ".backup") and those of an entry the
// walk skips (a symbolic link, to a file or a folder, and every object below
// it; a temporary file; something not a regular file). Does nothing when the local
// folder does not exist; a local folder that cannot be read fails it (ERROR
// line, OSError) before any deletion.
void removeDeletedFilesInS3(S3ClientRef s3_client, const OptionalText& s3_bucket,
                            const std::string& backupdir, const std::string& relative_path);

// Fetches every object of the mirror that has no local file into
// <target_location>/<relative_path>. Never overwrites a local file; skips
// the objects of other tools, folder markers, and (each with an alert) keys
// whose path below the mirror is not a plain relative path, temporary files,
// and objects that cannot be stored locally (see downloadBucketObj).
void downloadAllFiles(S3ClientRef s3_client, const OptionalText& s3_bucket,
                      const std::string& relative_path, const std::string& target_location);

// Fetches one object `key` (beginning with `prefix`) into `dest`, the local
// folder that stands for `prefix`, unless a file is already there. Never
// writes through a symbolic link below `dest`; an object that cannot be
// stored (a name the file system refuses, a file where a folder must go) is
// skipped with an alert. S3 failures go to the caller.
void downloadBucketObj(S3ClientRef s3_client, const std::string& bucket, const std::string& dest,
                       const std::string& prefix, const std::string& key);

// Deletes every object whose key begins with <folder_key>/. A bucket of no
// value: the listing's alert, nothing deleted.
void deleteFolder(S3ClientRef s3_client, const OptionalText& s3_bucket,
                  const std::string& folder_key);

class S3BackupCmd {
 public:
  S3BackupCmd(S3ClientRef s3_client, std::string backupdir, OptionalText s3_bucket,
              std::string relative_path)
      : s3_client(s3_client),
        backupdir(std::move(backupdir)),
        s3_bucket(std::move(s3_bucket)),
        relative_path(std::move(relative_path)) {}
  virtual ~S3BackupCmd() = default;

  // The operation banner, then the upload of the mirrored folder.
  void upload() const;
  // The operation banner, then the download into the mirrored folder.
  void download() const;

  virtual std::string className() const { return "S3BackupCmd"; }

  const S3ClientRef s3_client;
  const std::string backupdir;
  const OptionalText s3_bucket;
  const std::string relative_path;
};

class S3BackupCmdV2 : public S3BackupCmd {
 public:
  // `bd` is the VPC's backup descriptor: getBasePath(), getBucketName() and
  // getRelativePath().
  template <class BackupDescriptor>
  S3BackupCmdV2(S3ClientRef s3_client, const BackupDescriptor& bd)
      : S3BackupCmd(s3_client, bd.getBasePath(), bd.getBucketName(), bd.getRelativePath()) {}

  std::string className() const override { return "S3BackupCmdV2"; }
};

}  // namespace corvane::lib
