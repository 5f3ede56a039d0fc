#pragma once
// Test aids for the controller client: capture of the standard output and of
// log records, a base fixture with fake time, and one that runs the
// controller stand-in behind the real TLS transport trusting its CA.
#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fakes/controller/fake_controller.hpp"
#include "fakes/scripted/fake_time.hpp"
#include "platform/http/transport.hpp"
#include "platform/log/handlers.hpp"

namespace corvane::fakes {

// What std::cout receives while it lives.
class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();
  std::string text() const { return buffer_.str(); }

 private:
  std::ostringstream buffer_;
  std::streambuf* saved_;
};

// Every record of the "corvane" logger tree at DEBUG and above, as
// "LEVEL:message".
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  std::string text() const;  // lines joined by "\n"

 private:
  std::shared_ptr<log::RecordingHandler> handler_;
  int savedLevel_;
};

// Base fixture: fresh process state, fake time (pauses are recorded, never
// slept), captured output and logs, and a temporary folder.
class ControllerTestBase {
 protected:
  ControllerTestBase();
  ~ControllerTestBase();
  std::string tempDir() const { return dir_.string(); }

  std::shared_ptr<FakeTime> time_;
  std::unique_ptr<StdoutCapture> out_;
  std::unique_ptr<LogCapture> logs_;

 private:
  std::filesystem::path dir_;
};

// The stand-in, with the controller transport set to the real TLS transport
// trusting the stand-in's CA.
class StandInBase : public ControllerTestBase {
 protected:
  StandInBase();
  std::unique_ptr<FakeController> controller_;
};

// True when `haystack` holds none of `secrets` (empty secrets are skipped).
bool holdsNone(const std::string& haystack, const std::vector<std::string>& secrets);

}  // namespace corvane::fakes
