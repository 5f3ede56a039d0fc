/*
 * Runs moto as a child process and hands tests the address and variables to reach it. Each
 * constructor goes through start(), which finds an interpreter, picks a port, forks the server and
 * polls it over HTTP, so a constructed object has a server that has answered. pid_ carries the
 * ownership: it is positive while there is a child to stop and reap, and -1 otherwise. reset()
 * talks to the running server over HTTP and leaves the process alone.
 */
#include "fakes/moto/moto_server.hpp"
#include "fakes/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <glob.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/http/curl_transport.hpp"

extern char** environ;

namespace corvane::fakes {
namespace {

// Relies on the exit status alone: a missing interpreter makes the shell exit with 127, a failed
// import makes Python exit with 1, and both count as no.
bool importsMoto(const std::string& python) {
  std::string cmd = "'" + python + "' -c 'import moto' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string firstLineOf(const std::string& cmd) {
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "";
  char buf[4096] = {0};
  // Reads at most 4095 characters, and a command that prints nothing gives "".
  std::string out = fgets(buf, sizeof buf, p) ? buf : "";
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

std::vector<std::string> globbed(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t g{};
  // glob() returns nonzero when nothing matches, which leaves the list empty. Matches come sorted,
  // so candidates are tried in a stable order.
  if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  globfree(&g);
  return out;
}

http::Request request(const std::string& method, const std::string& url) {
  http::Request r;
  r.method = method;
  r.url = url;
  // Short limits keep one unanswered poll from using up the start deadline: at most 1 s to connect
  // and 10 s in all.
  r.connectTimeout = std::chrono::milliseconds(1000);
  r.totalTimeout = std::chrono::milliseconds(10000);
  return r;
}

}  // namespace

std::string MotoServer::findPython() {
  std::vector<std::string> candidates = {"python3"};
  std::string root = firstLineOf("pyenv root 2>/dev/null");
  // Without pyenv the root is empty, and the pattern would wrongly search /versions at the top of
  // the file system.
  if (!root.empty())
    for (const auto& p : globbed(root + "/versions/*/bin/python3")) candidates.push_back(p);
  for (const auto& p : globbed("/root/.pyenv/versions/*/bin/python3")) candidates.push_back(p);
  for (const auto& c : candidates)
    if (importsMoto(c)) return c;
  throw std::runtime_error(
      "moto is not installed: no interpreter imports it (tried python3 on PATH, "
      "$(pyenv root)/versions/*/bin/python3 and /root/.pyenv/versions/*/bin/python3)");
}

MotoServer::MotoServer(std::map<std::string, std::string> extraEnv) { start(extraEnv); }

// flavor_ has to be set before start() runs, because start() chooses the command line by it.
MotoServer::MotoServer(std::map<std::string, std::string> extraEnv, Flavor flavor)
    : flavor_(flavor) {
  start(extraEnv);
}

std::string MotoServer::patchedServerScript() { return CORVANE_MOTO_PATCHED_SERVER; }

MotoServer::~MotoServer() {
  // The child writes to the log until it ends, so it is stopped before the file is removed.
  stop();
  ::unlink(logFile_.c_str());
}

MotoServer& MotoServer::shared() {
  // Built on the first call, even with several threads calling. If the constructor throws, the
  // next call tries again.
  static MotoServer server;
  return server;
}

void MotoServer::start(const std::map<std::string, std::string>& extraEnv) {
  std::string python = findPython();
  auto transport = http::makeCurlTransport();
  // Each try has its own port, log file and 60 s deadline, since another process can take the port
  // between its choice and the server's bind.
  for (int tries = 0; tries < 3; ++tries) {
    port_ = unusedLoopbackPort();
    endpoint_ = "http://127.0.0.1:" + std::to_string(port_);
    logFile_ =
        "/tmp/corvane-moto-" + std::to_string(::getpid()) + "-" + std::to_string(port_) + ".log";

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      std::string name = v.substr(0, v.find('='));
      // Inherited variables that extraEnv also names are left out, so the child sees one value for
      // each: with PATH in extraEnv, the inherited "PATH=..." is skipped and only the new one is
      // added below.
      if (!extraEnv.count(name)) env.push_back(v);
    }
    for (const auto& [k, v] : extraEnv) env.push_back(k + "=" + v);
    // Holds pointers into the strings of env, which must not change or go out of scope before the
    // exec. The closing null ends the array for execvpe.
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string portText = std::to_string(port_);
    std::vector<std::string> args = {python,      "-m", "moto.server", "-H",
                                     "127.0.0.1", "-p", portText};
    if (flavor_ == Flavor::Patched)
      args = {python, patchedServerScript(), "-H", "127.0.0.1", "-p", portText};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Taken before the fork so that the child can compare it with its own parent.
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("moto: fork failed");
    // The death signal covers only a parent that dies after prctl(), so the child then checks that
    // its parent is still the same and exits if not. Linux ties this signal to the thread that
    // forked, so that thread must outlive the server.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(1);
      int log = ::open(logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // If the log cannot be opened, the server still runs and writes to the inherited output.
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      ::execvpe(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }

    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The child is already reaped, so its pid may be reused; clearing it keeps stop() from
        // signalling a stranger.
        pid_ = -1;
        break;  // died (port taken?): try another port
      }
      try {
        // A refused connection or another status means not ready yet, and the loop polls again
        // after 100 ms.
        if (transport->send(request("GET", endpoint_ + "/moto-api/")).status == 200) return;
      } catch (const http::TransportError&) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Ends a server that ran but never answered; does nothing if the child has already died.
    stop();
  }
  // When a constructor throws, the destructor does not run, so the last log file stays for
  // reading.
  throw std::runtime_error("moto did not start; see " + logFile_);
}

void MotoServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  // Gives the server 50 waits of 100 ms, about 5 s, to end on SIGTERM. After that SIGKILL cannot
  // be ignored, so the blocking wait returns and leaves no zombie.
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void MotoServer::reset() {
  auto transport = http::makeCurlTransport();
  http::Response r = transport->send(request("POST", endpoint_ + "/moto-api/reset"));
  if (r.status != 200)
    throw std::runtime_error("moto reset answered " + std::to_string(r.status) + "; see " +
                             logFile_);
}

std::map<std::string, std::string> MotoServer::awsEnvironment() const {
  // Pointing both profile files at /dev/null keeps the settings and keys of the user's own AWS
  // profiles out of the tests.
  return {{"AWS_ENDPOINT_URL", endpoint_},      {"AWS_ACCESS_KEY_ID", "testing"},
          {"AWS_SECRET_ACCESS_KEY", "testing"}, {"AWS_DEFAULT_REGION", "us-east-1"},
          {"AWS_CONFIG_FILE", "/dev/null"},     {"AWS_SHARED_CREDENTIALS_FILE", "/dev/null"}};
}

}  // namespace corvane::fakes
