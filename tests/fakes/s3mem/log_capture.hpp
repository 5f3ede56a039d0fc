#pragma once
// Captures the records of the program's loggers (everything below
// "corvane", from DEBUG up) while started, so that tests can compare the
// lines a step writes. Registers the level DETAIL as the start-up does.
#include <memory>
#include <string>
#include <vector>

#include "platform/log/handlers.hpp"

namespace corvane::testing {

struct LogRecord {
  std::string logger;
  int level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() = default;
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Attaches to the logger tree; call after every reset of process state.
  void start();
  void stop();

  std::vector<LogRecord> records() const;
  // The messages of the records from loggers whose name begins with
  // `loggerPrefix` (every record by default), in order.
  std::vector<std::string> messages(const std::string& loggerPrefix = "") const;
  void clear();

 private:
  std::shared_ptr<log::RecordingHandler> handler_;
};

}  // namespace corvane::testing
