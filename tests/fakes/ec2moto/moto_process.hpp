#pragma once
// The AWS emulator (moto) as a child process on a free loopback port, for
// tests of the EC2 and CloudWatch clients against a live service.
#include <sys/types.h>

#include <string>

namespace corvane::testing {

class MotoProcess {
 public:
  // Starts moto and waits until it answers (at most 60 s). Throws
  // std::runtime_error with a clear message when no Python with moto is
  // found or moto does not come up.
  MotoProcess();
  ~MotoProcess();
  MotoProcess(const MotoProcess&) = delete;
  MotoProcess& operator=(const MotoProcess&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& endpoint() const { return endpoint_; }
  // Clears every resource moto holds.
  void reset();

 private:
  pid_t pid_ = -1;
  std::string endpoint_;
};

// The one moto of this test process, started on first use and stopped at
// exit.
MotoProcess& sharedMoto();

}  // namespace corvane::testing
