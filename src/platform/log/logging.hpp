#pragma once
// A logger tree in the manner of a dictionary-configured logging framework:
// loggers named by dotted paths ("corvane.lib.haverlock"), records passed up
// to ancestors until a logger with propagate off, handlers with their own
// levels and formats, configured from an ordered_json record.
//
// This header is the interface every module logs through. Handlers and
// formats are in handlers.hpp, the configuration from a record in
// dict_config.hpp.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

class Handler;

// One logged event, as handlers see it.
struct LogRecord {
  std::string name;       // the logger it was logged through
  int levelno = NOTSET;
  std::string levelname;  // the level's name at the time the record was made
  std::string message;    // logged as is: no further formatting of '%'
  std::chrono::system_clock::time_point created;  // from corvane::clock()
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual const std::string& name() const = 0;
  // Makes a record when the logger is enabled for `level` and hands it to
  // its handlers and those of its ancestors, up to the first logger whose
  // propagate is off. When no handler is found on the way, a record at
  // WARNING or above goes to the standard error stream as its bare message.
  virtual void log(int level, std::string_view message) = 0;

  // Own level; NOTSET defers to the nearest ancestor with a level.
  virtual int level() const = 0;
  virtual void setLevel(int level) = 0;
  virtual int getEffectiveLevel() const = 0;
  // False when switched off or when `level` is below the effective level.
  virtual bool isEnabledFor(int level) const = 0;
  virtual bool propagate() const = 0;
  virtual void setPropagate(bool on) = 0;
  // A switched-off logger drops every record logged through it.
  virtual bool disabled() const = 0;
  virtual void setDisabled(bool off) = 0;
  // Attaching a handler that is already attached does nothing.
  virtual void addHandler(std::shared_ptr<Handler> h) = 0;
  virtual void removeHandler(const std::shared_ptr<Handler>& h) = 0;
  virtual std::vector<std::shared_ptr<Handler>> handlers() const = 0;

  void debug(std::string_view m) { log(DEBUG, m); }
  // Logs at the level registered for the operation "detail" (see
  // addLevelMethod); does nothing while no such level is registered.
  void detail(std::string_view m);
  void info(std::string_view m) { log(INFO, m); }
  void warning(std::string_view m) { log(WARNING, m); }
  void error(std::string_view m) { log(ERROR, m); }
  void critical(std::string_view m) { log(CRITICAL, m); }
  // Logs through a level operation added at run time by addLevelMethod;
  // throws corvane::ValueError for a name that was never added.
  void callLevelMethod(const std::string& method, std::string_view m);
};

// The logger of that dotted name, created on first use; the same object for
// the life of the process (a reset of process state restores its settings
// but keeps the object). "" and "root" name the root logger.
Logger& getLogger(const std::string& name);
Logger& rootLogger();
// Names of every logger made so far, root excepted, in sorted order.
std::vector<std::string> existingLoggerNames();

// Level names: CRITICAL, ERROR, WARNING, INFO, DEBUG, NOTSET, plus those
// added at run time; any other level shows as "Level <n>".
void addLevelName(int level, const std::string& name);
std::string getLevelName(int level);
// A level given as a number, or as the name of a known level; throws
// corvane::ValueError ("Unknown level: 'X'") otherwise.
int levelFromName(const std::string& name);

// Named members of the framework and of the logger type. Levels added at run
// time bring a level constant, a logger operation and a free function; the
// logging set-up checks these names before it registers anything.
bool frameworkHasMember(const std::string& name);
bool loggerHasMember(const std::string& name);
std::optional<int> levelConstant(const std::string& name);
void defineLevelConstant(const std::string& name, int level);
// Adds the logger operation `method` logging at `level` (reached through
// Logger::detail for "detail", or Logger::callLevelMethod).
void addLevelMethod(const std::string& method, int level);
// Adds the free function `method`, logging at `level` through the root logger.
void addLevelFunction(const std::string& method, int level);

// The free function "detail": logs through the root logger at the level
// registered for it; does nothing while none is registered.
void detail(std::string_view m);

}  // namespace corvane::log
