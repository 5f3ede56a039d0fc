#pragma once
// The trace of a caught failure that the run goes on after.
#include <exception>

namespace corvane::log {

// Writes "Traceback: <the exception's text>" as one line on the standard
// error stream, beside the log line that reports the failure.
void writeTrace(const std::exception& e);

}  // namespace corvane::log
