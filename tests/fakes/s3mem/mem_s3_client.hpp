#pragma once
// An in-memory S3: buckets of objects, listed in key order in pages of a
// settable size. Records every request as one line ("ListObjectsV2 b p= t=",
// "PutObject b k", "GetObject b k", "DeleteObject b k") so that tests can
// compare the whole sequence, and fails a chosen request on demand.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/awssdk/s3_client.hpp"

namespace corvane::fakes {

class MemS3Client : public aws::S3Client {
 public:
  nlohmann::ordered_json listObjectsV2(const std::string& bucket, const std::string& prefix,
                                       const std::string& continuationToken) override;
  void uploadFile(const std::string& localPath, const std::string& bucket,
                  const std::string& key) override;
  void downloadFile(const std::string& bucket, const std::string& key,
                    const std::string& localPath) override;
  void deleteObject(const std::string& bucket, const std::string& key) override;

  void createBucket(const std::string& bucket) { buckets_[bucket]; }
  void put(const std::string& bucket, const std::string& key, const std::string& content);
  std::optional<std::string> get(const std::string& bucket, const std::string& key) const;
  // Every key of the bucket, in key order.
  std::vector<std::string> keys(const std::string& bucket) const;

  // Objects per listing page (S3's own limit is 1000).
  void setPageSize(size_t n) { pageSize_ = n; }
  // The next request whose recorded line begins with `linePrefix` fails with
  // an AwsError of that code.
  void failNext(const std::string& linePrefix, const std::string& code = "InternalError");

  const std::vector<std::string>& calls() const { return calls_; }
  void clearCalls() { calls_.clear(); }

 private:
  void record(const std::string& line, const std::string& operation);
  std::map<std::string, std::string>& bucketOrThrow(const std::string& bucket,
                                                    const std::string& operation);

  std::map<std::string, std::map<std::string, std::string>> buckets_;
  size_t pageSize_ = 1000;
  std::vector<std::string> calls_;
  std::vector<std::pair<std::string, std::string>> failures_;
};

}  // namespace corvane::fakes
