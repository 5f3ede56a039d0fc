#pragma once
// A logger tree in the manner of a dictionary-configured logging framework:
// loggers named by dotted paths ("corvane.lib.haverlock"), records passed up
// to ancestors until a logger with propagate off, handlers with their own
// levels and formats, configured from an ordered_json record.
//
// This header is the interface every module logs through. The implementation
// (handlers, formatters, dictionary configuration) lives beside it.
#include <string>
#include <string_view>

namespace corvane::log {

enum Level : int {
  NOTSET = 0,
  DEBUG = 10,
  DETAIL = 15,  // registered at run time by the logging set-up; sits between DEBUG and INFO
  INFO = 20,
  WARNING = 30,
  ERROR = 40,
  CRITICAL = 50,
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual const std::string& name() const = 0;
  virtual void log(int level, std::string_view message) = 0;

  void debug(std::string_view m) { log(DEBUG, m); }
  void detail(std::string_view m) { log(DETAIL, m); }
  void info(std::string_view m) { log(INFO, m); }
  void warning(std::string_view m) { log(WARNING, m); }
  void error(std::string_view m) { log(ERROR, m); }
  void critical(std::string_view m) { log(CRITICAL, m); }
};

// The logger of that dotted name, created on first use; the same object for
// the life of the process (until a test resets process state).
Logger& getLogger(const std::string& name);

}  // namespace corvane::log
