#pragma once
// Raised by a step of a command handler to ask the handler to undo the steps
// of the current command group (for example a spoke gateway that the
// controller does not report after its creation, or a failed test).
#include <string>

#include "platform/base/error.hpp"

namespace corvane::core {

class TessaroRollbackException : public corvane::Error {
 public:
  // The text of the error is `message` exactly.
  explicit TessaroRollbackException(const std::string& message) : corvane::Error(message) {}
};

}  // namespace corvane::core
