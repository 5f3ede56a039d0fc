/*
 * Serves S3 calls from nested maps, bucket to key to content. Each client operation first passes
 * through record(), which logs it and may throw an injected failure, and only then looks up the
 * bucket and touches the objects. put(), get() and keys() go straight to the maps, so tests can
 * prepare and inspect state without adding to the call log.
 */
#include "fakes/s3mem/mem_s3_client.hpp"

#include "platform/awssdk/aws_error.hpp"
#include "platform/base/atomic_file.hpp"

namespace corvane::fakes {

// Logs the request even when it then fails. Queued failures are searched in the order added, and
// the first whose prefix matches is used up; the same prefix queued twice fails two matching
// requests.
void MemS3Client::record(const std::string& line, const std::string& operation) {
  calls_.push_back(line);
  for (auto it = failures_.begin(); it != failures_.end(); ++it) {
    if (line.compare(0, it->first.size(), it->first) == 0) {
      // Copied because the erase destroys the entry. The erase also invalidates the iterator, so
      // the loop must be left at once, as the throw does.
      const std::string code = it->second;
      failures_.erase(it);
      throw aws::AwsError("s3", operation, 500, code, "injected failure", "req-1");
    }
  }
}

// Client operations do not create buckets: a test must call createBucket() or put() first, or it
// gets a 404.
std::map<std::string, std::string>& MemS3Client::bucketOrThrow(const std::string& bucket,
                                                               const std::string& operation) {
  auto it = buckets_.find(bucket);
  if (it == buckets_.end())
    throw aws::AwsError("s3", operation, 404, "NoSuchBucket",
                        "The specified bucket does not exist", "req-1");
  return it->second;
}

nlohmann::ordered_json MemS3Client::listObjectsV2(const std::string& bucket,
                                                  const std::string& prefix,
                                                  const std::string& continuationToken) {
  record("ListObjectsV2 " + bucket + " p=" + prefix + " t=" + continuationToken, "ListObjectsV2");
  auto& objects = bucketOrThrow(bucket, "ListObjectsV2");
  nlohmann::ordered_json page;
  page["IsTruncated"] = false;
  nlohmann::ordered_json contents = nlohmann::ordered_json::array();
  // Keys sharing a prefix lie next to each other in the sorted map, so the scan starts at the
  // first candidate and ends at the first mismatch. The token is the last key already returned,
  // hence upper_bound, which starts just after it.
  auto it = continuationToken.empty() ? objects.lower_bound(prefix)
                                      : objects.upper_bound(continuationToken);
  for (; it != objects.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    // Reached only when a further matching key exists. With page size 2 and keys a, b, c, the
    // first page holds a and b with token "b", and the next starts at c. With only a and b, the
    // listing is not truncated.
    if (contents.size() == pageSize_) {
      page["IsTruncated"] = true;
      page["NextContinuationToken"] = std::prev(it)->first;
      break;
    }
    nlohmann::ordered_json entry;
    entry["Key"] = it->first;
    // A fixed time keeps listings identical between runs.
    entry["LastModified"] = "2026-01-01T00:00:00.000Z";
    entry["Size"] = it->second.size();
    contents.push_back(std::move(entry));
  }
  // An empty listing has no Contents field at all, so callers must cope with its absence.
  if (!contents.empty()) page["Contents"] = std::move(contents);
  page["Name"] = bucket;
  page["Prefix"] = prefix;
  return page;
}

void MemS3Client::uploadFile(const std::string& localPath, const std::string& bucket,
                             const std::string& key) {
  record("PutObject " + bucket + " " + key, "PutObject");
  auto& objects = bucketOrThrow(bucket, "PutObject");
  objects[key] = readFile(localPath);
}

void MemS3Client::downloadFile(const std::string& bucket, const std::string& key,
                               const std::string& localPath) {
  record("GetObject " + bucket + " " + key, "GetObject");
  auto& objects = bucketOrThrow(bucket, "GetObject");
  auto it = objects.find(key);
  if (it == objects.end())
    throw aws::AwsError("s3", "GetObject", 404, "NoSuchKey", "The specified key does not exist.",
                        "req-1");
  writeFileAtomically(localPath, it->second);
}

void MemS3Client::deleteObject(const std::string& bucket, const std::string& key) {
  record("DeleteObject " + bucket + " " + key, "DeleteObject");
  // Deleting a missing key succeeds silently, as in S3; a missing bucket still throws.
  bucketOrThrow(bucket, "DeleteObject").erase(key);
}

void MemS3Client::put(const std::string& bucket, const std::string& key,
                      const std::string& content) {
  // Creates the bucket if needed and replaces any earlier content.
  buckets_[bucket][key] = content;
}

// A missing bucket and a missing key both give nullopt, while an empty object gives "".
std::optional<std::string> MemS3Client::get(const std::string& bucket,
                                            const std::string& key) const {
  auto b = buckets_.find(bucket);
  if (b == buckets_.end()) return std::nullopt;
  auto it = b->second.find(key);
  if (it == b->second.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> MemS3Client::keys(const std::string& bucket) const {
  std::vector<std::string> out;
  auto b = buckets_.find(bucket);
  if (b != buckets_.end())
    for (const auto& [k, v] : b->second) out.push_back(k);
  return out;
}

void MemS3Client::failNext(const std::string& linePrefix, const std::string& code) {
  failures_.emplace_back(linePrefix, code);
}

}  // namespace corvane::fakes
