/*
 * Keeps a settable time that moves forward by each requested sleep, so code that waits runs at
 * once and its pauses can be checked.
 */
#include "fakes/scripted/fake_time.hpp"

#include <ctime>
#include <stdexcept>
#include <string>

namespace corvane::fakes {

FakeTime::FakeTime(std::chrono::system_clock::time_point start) : now_(start) {}

std::chrono::system_clock::time_point FakeTime::at(const char* iso8601) {
  std::tm tm{};
  if (!strptime(iso8601, "%Y-%m-%dT%H:%M:%SZ", &tm))
    throw std::invalid_argument(std::string("FakeTime: bad time ") + iso8601);
  // timegm reads the fields as UTC; mktime would shift them by the host's time zone.
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

void FakeTime::sleep(std::chrono::milliseconds d) {
  sleeps_.push_back(d);
  now_ += d;
}

std::shared_ptr<FakeTime> FakeTime::install(std::chrono::system_clock::time_point start) {
  auto t = std::make_shared<FakeTime>(start);
  // One object serves as both, so a sleep moves the time that now() reports.
  setClock(t);
  setSleeper(t);
  return t;
}

}  // namespace corvane::fakes
