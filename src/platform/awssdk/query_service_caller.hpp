#pragma once
// The QueryCaller of one query-protocol service (EC2, CloudWatch, STS) in one
// region: form-encodes Action, Version and the parameters, signs with SigV4,
// sends with standard-mode retries and turns an error reply into an AwsError.
#include <memory>
#include <string>

#include "platform/awssdk/credentials.hpp"
#include "platform/awssdk/endpoints.hpp"
#include "platform/awssdk/query_caller.hpp"
#include "platform/awssdk/retry.hpp"
#include "platform/http/transport.hpp"

namespace corvane::aws {

class QueryServiceCaller : public QueryCaller {
 public:
  // `serviceName` is what AwsError::service() reports ("ec2", "cloudwatch",
  // "sts"); `version` the API version ("2016-11-15", "2010-08-01",
  // "2011-06-15").
  QueryServiceCaller(std::string serviceName, ServiceEndpoint endpoint, std::string version,
                     std::shared_ptr<CredentialsProvider> credentials,
                     std::shared_ptr<http::Transport> transport);

  QueryReply call(const std::string& action, const QueryParams& params, bool idempotent) override;

  const ServiceEndpoint& endpoint() const { return endpoint_; }

 private:
  std::string serviceName_;
  ServiceEndpoint endpoint_;
  std::string version_;
  std::shared_ptr<CredentialsProvider> credentials_;
  std::shared_ptr<http::Transport> transport_;
  RetryQuota quota_;
};

// The API version of each query-protocol service: "ec2", "cloudwatch", "sts".
std::string queryApiVersion(const std::string& service);

}  // namespace corvane::aws
