#include "fakes/s3mem/log_capture.hpp"

namespace corvane::testing {

// The sink the interim logger writes to (see interim_stubs.cpp).
std::vector<LogRecord>*& activeSink();

namespace {
std::vector<LogRecord>& store() {
  static std::vector<LogRecord> records;
  return records;
}
}  // namespace

LogCapture::LogCapture() {
  store().clear();
  activeSink() = &store();
}

LogCapture::~LogCapture() { activeSink() = nullptr; }

const std::vector<LogRecord>& LogCapture::records() const { return store(); }

std::vector<std::string> LogCapture::messages(const std::string& loggerPrefix) const {
  std::vector<std::string> out;
  for (const auto& r : store())
    if (r.logger.compare(0, loggerPrefix.size(), loggerPrefix) == 0) out.push_back(r.message);
  return out;
}

void LogCapture::clear() { store().clear(); }

}  // namespace corvane::testing
