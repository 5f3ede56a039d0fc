#pragma once
// The AWS emulator moto, run as a server on a loopback port for tests.
//
//   auto& moto = fakes::MotoServer::shared();   // started on first use, once per test process
//   moto.reset();                               // fresh state for this test
//   setenv / AwsContext with moto.awsEnvironment()
//
// The interpreter is the first that imports moto of: `python3` on PATH,
// `$(pyenv root)/versions/*/bin/python3`, /root/.pyenv/versions/*/bin/python3
// (a non-interactive shell may not have pyenv's shims on PATH). The server's
// output goes to a log file named in every error. The server is stopped when
// its object goes (the shared one at process exit) and, should the test
// process die, by the kernel (parent-death signal).
#include <sys/types.h>

#include <map>
#include <memory>
#include <string>

namespace corvane::fakes {

class MotoServer {
 public:
  // Starts a server of its own; `extraEnv` is added to its environment (e.g.
  // {"INITIAL_NO_AUTH_ACTION_COUNT", "5"}: after five requests moto checks
  // every request's signature against its IAM users and their policies).
  // Throws std::runtime_error when no interpreter imports moto or the server
  // does not answer within 60 s.
  explicit MotoServer(std::map<std::string, std::string> extraEnv = {});
  // With Flavor::Patched the server runs from corvane_moto.py (next to this
  // file), which brings some of moto's gaps in line with EC2 (a deleted NAT
  // gateway frees its EIP, route tables keep VGW route propagation, a route
  // to a deleted NAT gateway is a blackhole, ...; the file lists them all)
  // and adds the test controls (request holds, action log, EIP quota).
  enum class Flavor { Plain, Patched };
  MotoServer(std::map<std::string, std::string> extraEnv, Flavor flavor);
  ~MotoServer();
  MotoServer(const MotoServer&) = delete;
  MotoServer& operator=(const MotoServer&) = delete;

  // The server the whole test process shares.
  static MotoServer& shared();

  // "http://127.0.0.1:<port>"
  const std::string& endpoint() const { return endpoint_; }
  int port() const { return port_; }
  const std::string& logFile() const { return logFile_; }

  // POST /moto-api/reset: every service's state is dropped.
  void reset();

  // Variables that point the AWS layer (or a child process) at this server:
  // AWS_ENDPOINT_URL, test keys, AWS_DEFAULT_REGION us-east-1, and no
  // profile files.
  std::map<std::string, std::string> awsEnvironment() const;

  // The interpreter that imports moto; std::runtime_error saying where it
  // looked when there is none.
  static std::string findPython();
  // The path of corvane_moto.py.
  static std::string patchedServerScript();

 private:
  void start(const std::map<std::string, std::string>& extraEnv);
  Flavor flavor_ = Flavor::Plain;
  void stop();

  pid_t pid_ = -1;
  int port_ = 0;
  std::string endpoint_;
  std::string logFile_;
};

}  // namespace corvane::fakes
