/*
 * Starts a program with fork and execv, waits for it to end, and returns its exit status with what
 * it printed. The child writes into two files in a fresh temporary folder, which the parent reads
 * after waitpid and then deletes, so large output cannot block the child as a full pipe would.
 */
#include "run_process.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::testing {
namespace {

std::string readProcessFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& extraEnv) {
  char dirTemplate[] = "/tmp/corvane-proc-XXXXXX";
  if (!mkdtemp(dirTemplate)) throw std::runtime_error("cannot make a temporary folder");
  const std::filesystem::path dir = dirTemplate;
  const std::string outPath = dir / "out", errPath = dir / "err";

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // putenv keeps the pointer, not a copy. That holds here because the strings stay alive in the
    // child until execv, and the parent's environment is untouched.
    for (const auto& entry : extraEnv) putenv(const_cast<char*>(entry.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; the caller then sees status 127.
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  ProcessResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = readProcessFile(outPath);
  result.err = readProcessFile(errPath);
  std::filesystem::remove_all(dir);
  return result;
}

}  // namespace corvane::testing
