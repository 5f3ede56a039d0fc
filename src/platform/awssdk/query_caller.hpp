#pragma once
// The seam between the signed, retrying AWS core and the EC2 and CloudWatch
// clients, which speak the query protocol: form-encoded
// Action=<action>&Version=<version>&<params> POSTed to the service endpoint,
// answered by XML.
#include <string>
#include <utility>
#include <vector>

namespace corvane::aws {

using QueryParams = std::vector<std::pair<std::string, std::string>>;

struct QueryReply {
  int httpStatus = 200;
  std::string requestId;
  std::string body;  // the XML of a successful reply
};

class QueryCaller {
 public:
  virtual ~QueryCaller() = default;
  // Signs and sends one query-protocol request and returns its successful
  // reply. Retries throttling, 5xx and transient network errors the way the
  // official SDKs' standard mode does; a request that is not `idempotent` is
  // never repeated after a failure that may have reached the service.
  // Throws AwsError for an error reply and http::TransportError when no reply
  // came; when a request that is not idempotent may have reached the
  // service, that text ends in "; <action> may have been carried out".
  virtual QueryReply call(const std::string& action, const QueryParams& params,
                          bool idempotent) = 0;
};

}  // namespace corvane::aws
