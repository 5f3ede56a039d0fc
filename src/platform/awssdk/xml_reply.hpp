#pragma once
// Replies of the query and ec2 protocols turned into records shaped like the
// official SDKs' replies: members named and ordered as in the API model's
// output shape, lists as JSON arrays (an empty list element gives [], an
// absent one leaves the member out), integers and doubles as numbers,
// booleans as true/false, time stamps in the record form of query_time.hpp.
// Every record ends with "ResponseMetadata": {"RequestId", "HTTPStatusCode"}.
#include <string>

#include <nlohmann/json.hpp>

#include "platform/awssdk/aws_error.hpp"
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

// The AwsError for an error reply of `operation`: the Code and Message of the
// first <Error> of an ec2 protocol <Response><Errors> or a query protocol
// <ErrorResponse>, and its request id. A body that holds no such error
// gives the status code as Code and the HTTP reason phrase as Message.
AwsError parseErrorReply(const std::string& service, const std::string& operation, int httpStatus,
                         const std::string& body);

}  // namespace corvane::aws
