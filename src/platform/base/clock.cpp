/*
 * Holds one process-wide clock and one sleeper in replaceable slots that start with the real
 * implementations. Setting null puts a real one back, so the accessors can dereference without a
 * check.
 */
#include "platform/base/clock.hpp"

#include <thread>

namespace corvane {
namespace {

class SystemClock : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::now();
  }
};

class RealSleeper : public Sleeper {
 public:
  void sleep(std::chrono::milliseconds d) override { std::this_thread::sleep_for(d); }
};

// Built on first use, so it also works during static initialisation; returned by reference so
// setClock can assign to it.
std::shared_ptr<Clock>& clockSlot() {
  static std::shared_ptr<Clock> c = std::make_shared<SystemClock>();
  return c;
}
std::shared_ptr<Sleeper>& sleeperSlot() {
  static std::shared_ptr<Sleeper> s = std::make_shared<RealSleeper>();
  return s;
}

}  // namespace

Clock& clock() { return *clockSlot(); }
Sleeper& sleeper() { return *sleeperSlot(); }
void setClock(std::shared_ptr<Clock> c) {
  clockSlot() = c ? std::move(c) : std::make_shared<SystemClock>();
}
void setSleeper(std::shared_ptr<Sleeper> s) {
  sleeperSlot() = s ? std::move(s) : std::make_shared<RealSleeper>();
}

}  // namespace corvane
