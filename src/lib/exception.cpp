/*
 * Hands the message to the base error, which carries the text.
 */
#include "lib/exception.hpp"

namespace corvane::lib {

TessaroException::TessaroException(const std::string& message) : corvane::Error(message) {}

}  // namespace corvane::lib
