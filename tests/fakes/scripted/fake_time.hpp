#pragma once
// A clock that stands still until something sleeps: sleep() records the pause
// and moves the clock on by it. Install() makes it the process-wide clock and
// sleeper (resetProcessState() puts the real ones back).
#include <chrono>
#include <memory>
#include <vector>

#include "platform/base/clock.hpp"

namespace corvane::fakes {

class FakeTime : public Clock, public Sleeper {
 public:
  explicit FakeTime(std::chrono::system_clock::time_point start);
  // "2026-01-02T03:04:05Z" form.
  static std::chrono::system_clock::time_point at(const char* iso8601);

  std::chrono::system_clock::time_point now() const override { return now_; }
  void sleep(std::chrono::milliseconds d) override;
  void advance(std::chrono::milliseconds d) { now_ += d; }
  void set(std::chrono::system_clock::time_point t) { now_ = t; }

  const std::vector<std::chrono::milliseconds>& sleeps() const { return sleeps_; }

  // A FakeTime installed as clock() and sleeper().
  static std::shared_ptr<FakeTime> install(std::chrono::system_clock::time_point start);

 private:
  std::chrono::system_clock::time_point now_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

}  // namespace corvane::fakes
