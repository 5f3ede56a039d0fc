#pragma once
// The S3Client over S3's REST-XML API, signed with SigV4 (payload hash sent
// and signed), with standard-mode retries (every operation here is safe to
// repeat).
//
// Addressing: path style (<endpoint>/<bucket>/<key>) with a custom endpoint
// and for bucket names that are not plain DNS labels; otherwise virtual-host
// style (https://<bucket>.s3.<region>.amazonaws.com/<key>). A bucket that
// lives in another region than the client's (the service redirects, naming
// the bucket's region in x-amz-bucket-region) is asked again in its own
// region, which the client then keeps for that bucket.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/awssdk/credentials.hpp"
#include "platform/awssdk/endpoints.hpp"
#include "platform/awssdk/retry.hpp"
#include "platform/awssdk/s3_client.hpp"
#include "platform/http/transport.hpp"

namespace corvane::aws {

class RestS3Client : public S3Client {
 public:
  RestS3Client(ServiceEndpoint endpoint, std::shared_ptr<CredentialsProvider> credentials,
               std::shared_ptr<http::Transport> transport);

  nlohmann::ordered_json listObjectsV2(const std::string& bucket, const std::string& prefix,
                                       const std::string& continuationToken) override;
  void uploadFile(const std::string& localPath, const std::string& bucket,
                  const std::string& key) override;
  void downloadFile(const std::string& bucket, const std::string& key,
                    const std::string& localPath) override;
  void deleteObject(const std::string& bucket, const std::string& key) override;

  // The URL of an object (empty key: of the bucket), without query.
  std::string objectUrl(const std::string& bucket, const std::string& key) const;

 private:
  http::Response send(const std::string& operation, const std::string& method,
                      const std::string& bucket, const std::string& key, const std::string& query,
                      const std::string& body);
  http::Response attempt(const std::string& method, const std::string& url,
                         const std::string& region, const std::string& body);
  std::string regionOf(const std::string& bucket) const;

  ServiceEndpoint endpoint_;
  std::shared_ptr<CredentialsProvider> credentials_;
  std::shared_ptr<http::Transport> transport_;
  RetryQuota quota_;
  std::map<std::string, std::string> bucketRegions_;
};

// A ListObjectsV2 reply as the record the SDKs hand out (members in the order
// of the API model, numbers as numbers, IsTruncated as a truth value), with
// "ResponseMetadata": {"RequestId", "HTTPStatusCode"} at the end.
nlohmann::ordered_json listObjectsV2Record(const std::string& xml, int httpStatus,
                                           const std::string& requestId);

}  // namespace corvane::aws
