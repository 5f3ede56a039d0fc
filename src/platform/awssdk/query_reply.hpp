#pragma once
// Replies of the query and ec2 protocols turned into records shaped like the
// official SDKs' replies: members named and ordered as in the API model's
// output shape, lists as JSON arrays (an empty list element gives [], an
// absent one leaves the member out), integers and doubles as numbers,
// booleans as true/false, time stamps in the record form of query_time.hpp.
// Every record ends with "ResponseMetadata": {"RequestId", "HTTPStatusCode"}.
// (Error replies are read by the caller: error_reply.hpp.)
#include <string>

#include <nlohmann/json.hpp>

#include "platform/awssdk/query_caller.hpp"
#include "platform/awssdk/query_shapes.hpp"
#include "platform/base/error.hpp"

namespace corvane::aws {

// A successful reply whose body is not XML of the expected form (or holds a
// value that does not read as its type). Not an error answer of the service.
class ReplyParseError : public Error {
 public:
  using Error::Error;
};

// Throws ReplyParseError.
nlohmann::ordered_json parseReply(const ServiceModel& service, const OperationModel& op,
                                  const QueryReply& reply);

}  // namespace corvane::aws
