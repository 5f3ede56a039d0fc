/*
 * Binds the general query client to the CloudWatch model and sends GetMetricStatistics as a single
 * request.
 */
#include "platform/awssdk/cloudwatch_client.hpp"

#include <utility>

#include "platform/awssdk/query_time.hpp"

namespace corvane::aws {

CloudWatchClient::CloudWatchClient(std::shared_ptr<QueryCaller> caller)
    : QueryClient(cloudWatchModel(), std::move(caller)) {}

QueryClient::Json CloudWatchClient::getMetricStatistics(const Json& params) {
  return call("GetMetricStatistics", params);
}

std::string CloudWatchClient::timeParam(std::chrono::system_clock::time_point t) {
  // The cast drops whatever is finer than a microsecond before the time is formatted.
  return requestTimestamp(std::chrono::time_point_cast<std::chrono::microseconds>(t));
}

}  // namespace corvane::aws
