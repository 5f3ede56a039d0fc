/*
 * Works out a service's URL, signing region and signing name from a fixed table, the given region
 * and the environment. The service and its region are checked first, then an endpoint set in the
 * environment takes precedence over the AWS host built from the table.
 */
#include "platform/awssdk/endpoints.hpp"

#include "platform/base/error.hpp"

namespace corvane::aws {
namespace {

struct Known {
  const char* id;
  const char* envSuffix;
  const char* signingName;
  const char* hostPrefix;
};

// CloudWatch is the one entry whose id differs from its signing name and host prefix.
const Known kServices[] = {
    {"ec2", "EC2", "ec2", "ec2"},
    {"cloudwatch", "CLOUDWATCH", "monitoring", "monitoring"},
    {"sts", "STS", "sts", "sts"},
    {"s3", "S3", "s3", "s3"},
};

// Keeps the rule that url has no trailing "/"; several are removed too.
std::string stripSlash(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace

ServiceEndpoint resolveEndpoint(const std::string& service,
                                const std::optional<std::string>& region, const EnvLookup& env) {
  const Known* known = nullptr;
  for (const auto& k : kServices)
    if (service == k.id) known = &k;
  if (!known) throw ValueError("Unknown AWS service " + service);

  ServiceEndpoint e;
  e.signingName = known->signingName;
  std::string id = known->id;
  // Checked before the environment is read, so a custom endpoint does not lift the need for a
  // region, which signing uses.
  if (!region && (id == "ec2" || id == "cloudwatch"))
    throw ValueError("You must specify a region.");
  e.region = region.value_or("us-east-1");

  // The service's own variable comes before the general one.
  if (auto url = env(std::string("AWS_ENDPOINT_URL_") + known->envSuffix)) {
    e.url = stripSlash(*url);
    e.custom = true;
  } else if (auto any = env("AWS_ENDPOINT_URL")) {
    e.url = stripSlash(*any);
    e.custom = true;
  } else if (id == "sts" && !region) {
    e.url = "https://sts.amazonaws.com";
  } else {
    // "cn-north-1" takes the suffix ".amazonaws.com.cn", "us-east-1" takes ".amazonaws.com".
    std::string suffix = e.region.rfind("cn-", 0) == 0 ? ".amazonaws.com.cn" : ".amazonaws.com";
    e.url = std::string("https://") + known->hostPrefix + "." + e.region + suffix;
  }
  return e;
}

}  // namespace corvane::aws
