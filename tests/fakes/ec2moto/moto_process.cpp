/*
 * Runs moto's HTTP server as a child process for the tests that share it. The constructor looks
 * for a Python that can import moto, has the kernel pick a loopback port, spawns the server on it
 * and polls the server's own page until it answers 200. Only then do endpoint_ and pid_ describe a
 * usable server. reset() talks to the same endpoint, and the destructor ends the child and reaps
 * it.
 */
#include "fakes/ec2moto/moto_process.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/http/curl_transport.hpp"

extern char** environ;

namespace corvane::testing {
namespace {

bool importsMoto(const std::string& python) {
  const std::string cmd = "'" + python + "' -c 'import moto.server' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::string findPython() {
  // The python3 on PATH wins; the pyenv versions are tried only when it cannot import moto, and
  // the first one that can is taken.
  if (importsMoto("python3")) return "python3";
  std::vector<std::string> roots;
  if (const char* r = std::getenv("PYENV_ROOT")) roots.emplace_back(r);
  if (const char* h = std::getenv("HOME")) roots.push_back(std::string(h) + "/.pyenv");
  roots.emplace_back("/root/.pyenv");
  for (const std::string& root : roots) {
    std::error_code ec;
    // With the error_code overload a missing versions directory gives an empty range instead of an
    // exception, so the search goes on with the next root.
    for (const auto& v : std::filesystem::directory_iterator(root + "/versions", ec)) {
      const std::string py = (v.path() / "bin" / "python3").string();
      if (std::filesystem::exists(py) && importsMoto(py)) return py;
    }
  }
  throw std::runtime_error(
      "moto not found: no python3 on PATH or under $(pyenv root)/versions imports moto; install it to run these tests");
}

int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("no free loopback port for moto");
  }
  // getsockname has replaced the requested port 0 with the one the kernel chose.
  const int port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

int send(const std::string& method, const std::string& url) {
  static auto transport = http::makeCurlTransport();
  http::Request r;
  r.method = method;
  r.url = url;
  r.connectTimeout = std::chrono::milliseconds(1000);
  r.totalTimeout = std::chrono::milliseconds(10000);
  return transport->send(r).status;
}

}  // namespace

MotoProcess::MotoProcess() {
  const std::string python = findPython();
  const std::string port = std::to_string(freePort());
  endpoint_ = "http://127.0.0.1:" + port;
  std::vector<std::string> args = {python, "-m", "moto.server", "-H", "127.0.0.1", "-p", port};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay alive and unchanged until the spawn
  // call returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start moto with " + python);
  // A steady clock keeps the wait independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      if (send("GET", endpoint_ + "/moto-api/") == 200) return;
    } catch (const std::exception&) {
      // not listening yet
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // A constructor that throws gets no destructor call, so the child has to be stopped and reaped
  // here before the exception leaves.
  throw std::runtime_error("moto did not answer on " + endpoint_ + " within 60 s");
}

MotoProcess::~MotoProcess() {
  // pid_ is -1 until a spawn succeeds, and kill with -1 would signal every process the user may
  // signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void MotoProcess::reset() {
  if (send("POST", endpoint_ + "/moto-api/reset") != 200) throw std::runtime_error("moto reset failed");
}

MotoProcess& sharedMoto() {
  // If the constructor throws, the static stays uninitialised and the next call tries to start
  // moto again.
  static MotoProcess moto;
  return moto;
}

}  // namespace corvane::testing
