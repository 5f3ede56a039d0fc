#pragma once
#include <string>

#include "platform/base/error.hpp"

namespace corvane::aws {

// An AWS service refused a request (an error reply), or the reply could not
// be understood. what() is the one fixed form that log lines quote:
//   "An error occurred (<Code>) when calling the <Operation> operation: <Message>"
class AwsError : public Error {
 public:
  AwsError(std::string service, std::string operation, int httpStatus, std::string code,
           std::string message, std::string requestId);

  const std::string& service() const { return service_; }
  const std::string& operation() const { return operation_; }
  int httpStatus() const { return httpStatus_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }
  const std::string& requestId() const { return requestId_; }

 private:
  std::string service_, operation_;
  int httpStatus_;
  std::string code_, message_, requestId_;
};

}  // namespace corvane::aws
