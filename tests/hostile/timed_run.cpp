/*
 * Runs a program as a child process, sends its output to files in a temporary folder and polls
 * until it ends or the limit passes. runTimed then fills a TimedResult from the wait status and
 * the two files, and ending() turns that into the one text the tests compare. Files instead of
 * pipes let the child write any amount without the parent having to read along. The folder is
 * removed once both files are read back.
 */
#include "hostile/timed_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace corvane::hostile {
namespace {

std::string slurpFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string TimedResult::ending() const {
  if (timedOut) return "no end within the limit";
  if (signal != 0) return "signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
  return "status " + std::to_string(status);
}

TimedResult runTimed(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& env, std::chrono::milliseconds limit) {
  char dirTemplate[] = "/tmp/corvane-hostile-run-XXXXXX";
  if (!mkdtemp(dirTemplate)) throw std::runtime_error("cannot make a temporary folder");
  const std::filesystem::path dir = dirTemplate;
  const std::string outPath = dir / "out", errPath = dir / "err";

  // These arrays only point into program, args and env, which outlive the call. They are filled
  // before fork, so the child has nothing left to allocate.
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Makes the child leader of a group numbered by its own pid, which kill(-pid) below relies on
    // to reach its descendants.
    setsid();
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed setup or execve thus shows up as "status 127".
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  TimedResult result;
  int wstatus = 0;
  for (;;) {
    const pid_t done = waitpid(pid, &wstatus, WNOHANG);
    if (done == pid) break;
    if (std::chrono::steady_clock::now() - start > limit) {
      kill(-pid, SIGKILL);
      // Covers a child that has not reached setsid yet, when no such group exists.
      kill(pid, SIGKILL);
      waitpid(pid, &wstatus, 0);
      result.timedOut = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  if (!result.timedOut) {
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  }
  result.out = slurpFile(outPath);
  result.err = slurpFile(errPath);
  std::filesystem::remove_all(dir);
  return result;
}

std::string corvaneProgram() {
  // Another build may be named, to see what it does with the same input.
  const char* other = std::getenv("CORVANE_HOSTILE_PROGRAM");
  // An empty variable counts as unset.
  if (other && *other) return other;
  return std::string(CORVANE_BINARY_DIR) + "/src/app/corvane";
}

std::string rollbackProgram() { return std::string(CORVANE_BINARY_DIR) + "/src/app/rollback"; }

}  // namespace corvane::hostile
