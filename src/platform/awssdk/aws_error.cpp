/*
 * Builds the exception for a failed AWS call, with one readable sentence for the base class and
 * the separate details kept as members.
 */
#include "platform/awssdk/aws_error.hpp"

#include <utility>

namespace corvane::aws {

// The base is initialised before the members, so the sentence is composed before the strings are
// moved from.
AwsError::AwsError(std::string service, std::string operation, int httpStatus, std::string code,
                   std::string message, std::string requestId)
    : Error("An error occurred (" + code + ") when calling the " + operation +
            " operation: " + message),
      service_(std::move(service)),
      operation_(std::move(operation)),
      httpStatus_(httpStatus),
      code_(std::move(code)),
      message_(std::move(message)),
      requestId_(std::move(requestId)) {}

}  // namespace corvane::aws
