/*
 * Prints a caught exception's text to std::cerr and flushes it immediately.
 */
#include "platform/log/trace.hpp"

#include <iostream>

namespace corvane::log {

void writeTrace(const std::exception& e) { std::cerr << "Traceback: " << e.what() << std::endl; }

}  // namespace corvane::log
