#pragma once
// The outermost frame of a program: turns what the program's body ends with
// into the process's exit status.
#include <functional>
#include <iostream>

namespace corvane::app {

// Runs `body` and returns the exit status for main() to return:
// - 0 when `body` returns;
// - the status of a ProcessExit it throws (an orderly stop, or a rejected
//   command line);
// - 1 for an error that nothing caught, after writing "<kind>: <message>"
//   (the error's class name without namespace, then its text) on `err`.
// Both streams are flushed in every case; nothing is written to `out`.
int runMain(const std::function<void()>& body, std::ostream& out = std::cout,
            std::ostream& err = std::cerr);

}  // namespace corvane::app
