#pragma once
// Where the backups of one VPC live: the local base folder of the run, the
// VPC's folder relative to it (also the key prefix of its copy in S3), and
// the S3 bucket of that copy. The descriptor keeps what it is given: it
// neither validates nor normalises, and never looks at the disk.
#include <optional>
#include <string>

namespace corvane::core {

class pontirel {
 public:
  pontirel(std::string base_path, std::string relative_path,
           std::optional<std::string> bucket_name);

  // No value when the configuration names no bucket.
  const std::optional<std::string>& getBucketName() const { return bucket_name_; }
  const std::string& getBasePath() const { return base_path_; }
  const std::string& getRelativePath() const { return relative_path_; }

  // base path, "/" and relative path joined as they are: a base path ending
  // in "/" gives "//", an empty relative path gives a trailing "/".
  std::string getAbsolutePath() const;

 private:
  std::string base_path_;
  std::string relative_path_;
  std::optional<std::string> bucket_name_;
};

}  // namespace corvane::core
