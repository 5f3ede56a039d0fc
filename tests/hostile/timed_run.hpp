#pragma once
// Runs a program as a child process under a time limit and tells how it
// ended: its exit status, the signal that killed it, or that it was killed
// for running past the limit.
#include <chrono>
#include <string>
#include <vector>

namespace corvane::hostile {

struct TimedResult {
  int status = -1;       // exit status; -1 when it did not exit
  int signal = 0;        // the signal that ended it, when one did
  bool timedOut = false; // killed at the time limit
  std::chrono::milliseconds elapsed{0};
  std::string out, err;

  // "status 1", "signal 11 (Segmentation fault)", "no end within the limit".
  std::string ending() const;
};

// Runs `program` with `args` in its own session (no controlling terminal),
// standard input from /dev/null and exactly the environment `env`. Past
// `limit` the process group is killed.
TimedResult runTimed(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit);

// The corvane program of this build, or the one CORVANE_HOSTILE_PROGRAM
// names (to see what another build does with the same input).
std::string corvaneProgram();

// The rollback program of this build.
std::string rollbackProgram();

}  // namespace corvane::hostile
