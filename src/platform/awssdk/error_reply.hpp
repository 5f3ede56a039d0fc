#pragma once
// Error replies of every AWS protocol we speak, read into an AwsError:
//   EC2: <Response><Errors><Error><Code/><Message/></Error></Errors><RequestID/></Response> STS,
//   CloudWatch (query):
//   <ErrorResponse><Error><Type/><Code/><Message/></Error><RequestId/></ErrorResponse> S3
//   (REST-XML): <Error><Code/><Message/><RequestId/></Error>
// A reply without a readable body (a HEAD, a proxy's HTML page) gets the
// status as its code and the status's reason as its message.
#include <string>

#include "platform/awssdk/aws_error.hpp"
#include "platform/http/transport.hpp"

namespace corvane::aws {

struct ErrorFields {
  std::string code, message, requestId;
};

ErrorFields readErrorReply(const http::Response& response);

AwsError errorFromReply(const std::string& service, const std::string& operation,
                        const http::Response& response);

// The standard reason phrase of an HTTP status ("Not Found"); "" if unknown.
std::string reasonPhrase(int status);

}  // namespace corvane::aws
