/*
 * Gives each logging test a clean process state and its own working directory, so relative log
 * file names land in a folder that is removed afterwards. SetUp resets the state first and then
 * installs the captured error stream and the fixed clock, which a later reset could undo. Tests
 * compare file contents read by slurp with lines that begin with kStamp, the text form of the
 * fixed time.
 */
#pragma once
// A fresh process in a scratch working directory, with the standard error
// stream captured and the clock fixed at a known local time.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/clock.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/handlers.hpp"

namespace corvane::testing {

class FixedClock : public Clock {
 public:
  explicit FixedClock(std::chrono::system_clock::time_point t) : t_(t) {}
  std::chrono::system_clock::time_point now() const override { return t_; }

 private:
  std::chrono::system_clock::time_point t_;
};

// 2026-12-17 03:04:05.250 local time; log files show "2026-12-17 03:04:05,250".
inline std::chrono::system_clock::time_point fixedLocalTime() {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 11;
  tm.tm_mday = 17;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  // A negative value lets mktime work out whether daylight saving applies, so the local time holds
  // in any time zone.
  tm.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(250);
}
inline constexpr const char* kStamp = "2026-12-17 03:04:05,250";

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class FreshLoggingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetProcessState();
    log::setErrorStream(&err_);
    setClock(std::make_shared<FixedClock>(fixedLocalTime()));
    char tmpl[] = "/tmp/corvane-logging-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // The working directory is restored first, so the process is not left standing in a removed
    // folder.
    std::filesystem::current_path(old_);
    resetProcessState();
    std::filesystem::remove_all(dir_);
  }
  std::ostringstream err_;
  std::filesystem::path dir_;
  std::filesystem::path old_;
};

}  // namespace corvane::testing
