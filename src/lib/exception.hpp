#pragma once
// The error the controller client raises when a request to the controller
// fails for good: after every attempt of the sender, or when a reply says the
// controller refused the action.
#include <string>

#include "platform/base/error.hpp"

namespace corvane::lib {

class TessaroException : public corvane::Error {
 public:
  // The text of the error is `message` exactly, with nothing added.
  explicit TessaroException(const std::string& message);
};

}  // namespace corvane::lib
