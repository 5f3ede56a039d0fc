#pragma once
// The CloudWatch client (API version 2010-08-01, query protocol, signing
// name "monitoring"). Parameters and replies as for Ec2Client.
#include <chrono>
#include <memory>
#include <string>

#include "platform/awssdk/query_client.hpp"

namespace corvane::aws {

class CloudWatchClient : public QueryClient {
 public:
  explicit CloudWatchClient(std::shared_ptr<QueryCaller> caller);

  // GetMetricStatistics, e.g. with {"Namespace", "MetricName", "Dimensions":
  // [{"Name", "Value"}], "StartTime", "EndTime", "Period", "Statistics":
  // ["Sum"]}; StartTime and EndTime as timeParam() gives them. The reply's
  // "Datapoints" hold "Timestamp" (record form), "Sum" and the other
  // statistics as numbers, and "Unit".
  Json getMetricStatistics(const Json& params);

  // A time as a time stamp parameter (UTC, ISO 8601).
  static std::string timeParam(std::chrono::system_clock::time_point t);
};

}  // namespace corvane::aws
