#pragma once
// Captures the log records of the program's loggers while alive, so that
// tests can compare the lines a step writes.
#include <string>
#include <vector>

namespace corvane::testing {

struct LogRecord {
  std::string logger;
  int level;
  std::string message;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const;
  // The messages of the records from loggers whose name begins with
  // `loggerPrefix` (every record by default), in order.
  std::vector<std::string> messages(const std::string& loggerPrefix = "") const;
  void clear();
};

}  // namespace corvane::testing
