#pragma once
// Runs a program as a child process and collects what it printed.
#include <string>
#include <vector>

namespace corvane::testing {

struct ProcessResult {
  int status = -1;  // exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Runs `program` with `args`, standard input empty, the environment of this
// process plus `extraEnv` ("NAME=value" entries).
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv = {});

}  // namespace corvane::testing
