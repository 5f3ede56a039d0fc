#pragma once
// The S3 operations the backup mirror uses. Records are shaped like the AWS
// SDK's replies (member names of the S3 API model).
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::aws {

class S3Client {
 public:
  virtual ~S3Client() = default;

  // One ListObjectsV2 page for `bucket` and `prefix` (continuationToken empty
  // for the first page). Returns the reply as a record: "IsTruncated",
  // "Contents" (left out when the page is empty) with "Key", "LastModified"
  // (text, ISO 8601 as the service sent it), "ETag", "Size" (number),
  // "StorageClass"; "Name", "Prefix", "MaxKeys", "KeyCount", and
  // "ContinuationToken"/"NextContinuationToken" when present.
  virtual nlohmann::ordered_json listObjectsV2(const std::string& bucket,
                                               const std::string& prefix,
                                               const std::string& continuationToken) = 0;

  // PutObject of a local file's content under `key` (nothing else set).
  virtual void uploadFile(const std::string& localPath, const std::string& bucket,
                          const std::string& key) = 0;

  // GetObject of `key` written to `localPath` (atomically: a failed download
  // leaves no partial file).
  virtual void downloadFile(const std::string& bucket, const std::string& key,
                            const std::string& localPath) = 0;

  // DeleteObject (no version id).
  virtual void deleteObject(const std::string& bucket, const std::string& key) = 0;
};

}  // namespace corvane::aws
