#pragma once
// Time goes through these so that waiters, retries and back-off pauses can be
// driven by tests without really sleeping.
#include <chrono>
#include <memory>

namespace corvane {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void sleep(std::chrono::milliseconds d) = 0;
};

// The process-wide clock and sleeper: the real ones unless a test installed
// others. setClock/setSleeper(nullptr) restores the real one.
Clock& clock();
Sleeper& sleeper();
void setClock(std::shared_ptr<Clock> c);
void setSleeper(std::shared_ptr<Sleeper> s);

}  // namespace corvane
