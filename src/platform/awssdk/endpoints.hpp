#pragma once
// Which URL a service is reached at, and under which name it signs.
#include <optional>
#include <string>

#include "platform/awssdk/aws_env.hpp"

namespace corvane::aws {

struct ServiceEndpoint {
  std::string url;          // scheme://host[:port], no trailing "/"
  std::string region;       // the region the requests are signed for
  std::string signingName;  // "ec2", "monitoring", "sts", "s3"
  bool custom = false;      // set by AWS_ENDPOINT_URL[_<SERVICE>]
};

// `service` is one of "ec2", "cloudwatch", "sts", "s3". The URL comes from
// AWS_ENDPOINT_URL_<SERVICE> (EC2, CLOUDWATCH, STS, S3), else
// AWS_ENDPOINT_URL, else the service's regional AWS endpoint. `region` must
// be given for EC2 and CloudWatch (ValueError otherwise); STS without a region
// uses its global endpoint and S3 without one us-east-1, both signed for
// us-east-1. ValueError for another service name.
ServiceEndpoint resolveEndpoint(const std::string& service,
                                const std::optional<std::string>& region, const EnvLookup& env);

}  // namespace corvane::aws
