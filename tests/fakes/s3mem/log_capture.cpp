/*
 * Hooks a recording handler onto the "corvane" logger and turns its entries into plain records.
 * The handler exists only between start() and stop(), so tests must read the records before
 * stopping.
 */
#include "fakes/s3mem/log_capture.hpp"

namespace corvane::testing {

LogCapture::~LogCapture() { stop(); }

void LogCapture::start() {
  // A second start() drops the old handler, so no line is recorded twice.
  stop();
  // Registers DETAIL only if it is absent, so repeated starts do not define it again.
  if (!log::levelConstant("DETAIL")) {
    log::addLevelName(log::DETAIL, "DETAIL");
    log::defineLevelConstant("DETAIL", log::DETAIL);
    log::addLevelMethod("detail", log::DETAIL);
    log::addLevelFunction("detail", log::DETAIL);
  }
  handler_ = std::make_shared<log::RecordingHandler>();
  auto& top = log::getLogger("corvane");
  top.setLevel(log::DEBUG);
  top.addHandler(handler_);
}

void LogCapture::stop() {
  if (handler_) log::getLogger("corvane").removeHandler(handler_);
  handler_.reset();
}

std::vector<LogRecord> LogCapture::records() const {
  std::vector<LogRecord> out;
  if (handler_)
    for (const auto& e : handler_->entries())
      out.push_back({e.record.name, e.record.levelno, e.record.message});
  return out;
}

// Compares plain text: "corvane.a" also selects "corvane.ab".
std::vector<std::string> LogCapture::messages(const std::string& loggerPrefix) const {
  std::vector<std::string> out;
  for (const auto& r : records())
    if (r.logger.compare(0, loggerPrefix.size(), loggerPrefix) == 0) out.push_back(r.message);
  return out;
}

void LogCapture::clear() {
  if (handler_) handler_->clear();
}

}  // namespace corvane::testing
