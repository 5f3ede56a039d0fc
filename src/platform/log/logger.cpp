/*
 * Keeps loggers in a map keyed by dotted name and works the tree out from the names on demand; no
 * logger stores a pointer to its parent. A message passes the level check of the logger it is sent
 * to, becomes one record, and then climbs towards the root, stopping after a logger whose
 * propagate flag is off. Level names, constants, operations and handler classes added at run time
 * sit in the shared internal::state(), and level lookups consult them before the built-in table. A
 * reset restores settings and tables but keeps the logger objects, so references handed out
 * earlier stay valid.
 */
#include <algorithm>
#include <set>

#include "platform/base/clock.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/handlers.hpp"
#include "platform/log/log_state.hpp"

namespace corvane::log {
namespace {

class LoggerNode;
// Declared ahead of the class because parent() calls it, while its body needs the complete class
// for the cast and for rootNode().
LoggerNode* parentOf(const std::string& name);

// One logger of the tree. Entries of the loggers map must be of this type, since parentOf and
// resetState downcast them without a check; getLogger inserts them.
class LoggerNode : public Logger {
 public:
  LoggerNode(std::string name, int level) : name_(std::move(name)), level_(level) {}

  const std::string& name() const override { return name_; }

  // Once a record is past this check, the levels and switches of ancestors no longer matter:
  // callHandlers looks at their handlers and propagate flags. A child set to DEBUG under a root at
  // WARNING therefore still delivers DEBUG records to the root's handlers.
  void log(int level, std::string_view message) override {
    if (!isEnabledFor(level)) return;
    LogRecord record{name_, level, getLevelName(level), std::string(message), corvane::clock().now()};
    callHandlers(record);
  }

  int level() const override { return level_; }
  void setLevel(int level) override { level_ = level; }
  // With "a.b" at NOTSET, "a" at INFO and the root at WARNING, the walk from "a.b" stops at "a"
  // and gives 20. The result is NOTSET only when the root has no level either, and then any level
  // from 0 up is enabled.
  int getEffectiveLevel() const override {
    for (const LoggerNode* n = this; n != nullptr; n = n->parent()) {
      if (n->level_ != NOTSET) return n->level_;
    }
    return NOTSET;
  }
  bool isEnabledFor(int level) const override {
    return !disabled_ && level >= getEffectiveLevel();
  }
  bool propagate() const override { return propagate_; }
  void setPropagate(bool on) override { propagate_ = on; }
  bool disabled() const override { return disabled_; }
  void setDisabled(bool off) override { disabled_ = off; }
  void addHandler(std::shared_ptr<Handler> h) override {
    // Compares pointers, not settings: two separate handlers with equal settings are both
    // attached. Handlers run in the order they were attached.
    if (std::find(handlers_.begin(), handlers_.end(), h) == handlers_.end()) {
      handlers_.push_back(std::move(h));
    }
  }
  void removeHandler(const std::shared_ptr<Handler>& h) override {
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), h), handlers_.end());
  }
  std::vector<std::shared_ptr<Handler>> handlers() const override { return handlers_; }

  // Drops the references to the handlers without closing them; resetState closes the configured
  // ones before it calls this.
  void resetSettings(int level) {
    level_ = level;
    propagate_ = true;
    disabled_ = false;
    handlers_.clear();
  }

 private:
  // The root needs its own case: its name holds no dot, so parentOf would return the root again
  // and the walk in callHandlers would not end.
  const LoggerNode* parent() const { return isRoot() ? nullptr : parentOf(name_); }
  bool isRoot() const { return this == &rootNode(); }

  void callHandlers(const LogRecord& record) const {
    int found = 0;
    for (const LoggerNode* n = this; n != nullptr; n = n->parent()) {
      // Iterate over a copy: a handler may reconfigure logging while it runs.
      for (const auto& h : std::vector<std::shared_ptr<Handler>>(n->handlers_)) {
        // Counted before the level test, so a handler that turns the record down still counts as
        // configured and keeps the fallback below silent.
        ++found;
        if (record.levelno >= h->level()) h->handle(record);
      }
      // Tested after this logger's own handlers have run: switching propagate off cuts off the
      // ancestors, not the logger itself.
      if (!n->propagate_) break;
    }
    // Nothing configured on the way: warnings and worse still reach the operator.
    if (found == 0 && record.levelno >= WARNING) {
      errorStream() << record.message << '\n';
      errorStream().flush();
    }
  }

 public:
  // The root lives outside the loggers map. That is why existingLoggerNames does not list it and
  // resetState has to reset it separately.
  static LoggerNode& rootNode() {
    static LoggerNode root("root", WARNING);
    return root;
  }

 private:
  std::string name_;
  int level_;
  bool propagate_ = true;
  bool disabled_ = false;
  std::vector<std::shared_ptr<Handler>> handlers_;
};

// Cuts the name at its last dot until a registered prefix turns up: "a.b.c" tries "a.b", then "a",
// then settles for the root. Names in between need not exist. Nothing is cached, so a logger
// created later between two others becomes the parent from the next walk on.
LoggerNode* parentOf(const std::string& name) {
  auto& loggers = internal::state().loggers;
  std::string prefix = name;
  for (auto pos = prefix.rfind('.'); pos != std::string::npos; pos = prefix.rfind('.')) {
    prefix.resize(pos);
    auto it = loggers.find(prefix);
    if (it != loggers.end()) return static_cast<LoggerNode*>(it->second.get());
  }
  return &LoggerNode::rootNode();
}

const std::map<int, std::string>& builtinLevelNames() {
  // DETAIL has no entry, so level 15 shows as "Level 15" until a name is added for it. The names
  // are distinct, which lets the name lookups stop at the first match.
  static const std::map<int, std::string> names = {
      {CRITICAL, "CRITICAL"}, {ERROR, "ERROR"}, {WARNING, "WARNING"},
      {INFO, "INFO"},         {DEBUG, "DEBUG"}, {NOTSET, "NOTSET"}};
  return names;
}

// What the framework and the logger type offer by name before anything is
// added at run time.
const std::set<std::string>& builtinFrameworkMembers() {
  // Kept by hand, apart from the declarations. "detail" is not listed, so frameworkHasMember
  // reports it only once a constant or a function of that name is registered.
  static const std::set<std::string> names = {
      "NOTSET", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL",
      "Logger", "LogRecord", "Handler", "Formatter", "StreamHandler", "FileHandler",
      "RecordingHandler", "getLogger", "rootLogger", "existingLoggerNames", "addLevelName",
      "getLevelName", "levelFromName", "frameworkHasMember", "loggerHasMember",
      "levelConstant", "defineLevelConstant", "addLevelMethod", "addLevelFunction",
      "errorStream", "setErrorStream", "registerHandlerClass", "hasHandlerClass", "dictConfig"};
  return names;
}
const std::set<std::string>& builtinLoggerMembers() {
  static const std::set<std::string> names = {
      "name", "log", "level", "setLevel", "getEffectiveLevel", "isEnabledFor", "propagate",
      "setPropagate", "disabled", "setDisabled", "addHandler", "removeHandler", "handlers",
      "debug", "info", "warning", "error", "critical", "callLevelMethod"};
  return names;
}

// Takes the state as an argument because it also runs inside the initializer of state(), where
// calling state() again would re-enter a static that is still being built. Clearing first drops
// classes registered at run time.
void registerBuiltinClasses(internal::State& s) {
  s.classes.clear();
  s.classes["logging.StreamHandler"] = [](const Json& settings) -> std::shared_ptr<Handler> {
    if (!settings.empty()) {
      throw ValueError("unexpected setting '" + settings.begin().key() + "'");
    }
    return std::make_shared<StreamHandler>();
  };
  s.classes["logging.FileHandler"] = [](const Json& settings) -> std::shared_ptr<Handler> {
    std::string filename;
    std::string mode = "a";
    // A known key with a value of the wrong type ends in the same branch as an unknown key:
    // {"filename": 5} fails with "unexpected setting 'filename'".
    for (const auto& [key, value] : settings.items()) {
      if (key == "filename" && value.is_string()) {
        filename = value.get<std::string>();
      } else if (key == "mode" && value.is_string()) {
        mode = value.get<std::string>();
      } else {
        throw ValueError("unexpected setting '" + key + "'");
      }
    }
    if (!settings.contains("filename")) throw ValueError("no filename");
    return std::make_shared<FileHandler>(filename, mode);
  };
}

// Handlers are closed while the configured list still holds them; the loggers let go of theirs
// afterwards. Named loggers return to NOTSET and so inherit again from the root, which returns to
// WARNING.
void resetState(internal::State& s) {
  for (auto& h : s.configured) h->close();
  s.configured.clear();
  for (auto& [name, logger] : s.loggers) static_cast<LoggerNode*>(logger.get())->resetSettings(NOTSET);
  LoggerNode::rootNode().resetSettings(WARNING);
  s.levelNames.clear();
  s.levelNumbers.clear();
  s.constants.clear();
  s.loggerMethods.clear();
  s.functions.clear();
  registerBuiltinClasses(s);
  setErrorStream(nullptr);
}

}  // namespace

namespace internal {
State& state() {
  // Built on the first call and never deleted, so it stays usable during static destruction. The
  // hook is registered in the same initializer and thus once, and it captures the pointer instead
  // of calling state().
  static State* s = [] {
    auto* st = new State();
    registerBuiltinClasses(*st);
    registerResetHook("corvane.platform.log", [st] { resetState(*st); });
    return st;
  }();
  return *s;
}
}  // namespace internal

// Unlike in callLevelMethod, a missing registration is no error: the message is dropped. A
// registered level still has to pass the check in log().
void Logger::detail(std::string_view m) {
  const auto& methods = internal::state().loggerMethods;
  auto it = methods.find("detail");
  if (it != methods.end()) log(it->second, m);
}

void Logger::callLevelMethod(const std::string& method, std::string_view m) {
  const auto& methods = internal::state().loggerMethods;
  auto it = methods.find(method);
  // Only operations from addLevelMethod are searched, so "info" throws here unless it was added,
  // although loggerHasMember knows it.
  if (it == methods.end()) throw ValueError("no logger operation '" + method + "'");
  log(it->second, m);
}

Logger& getLogger(const std::string& name) {
  if (name.empty() || name == "root") return rootLogger();
  auto& loggers = internal::state().loggers;
  auto it = loggers.find(name);
  if (it == loggers.end()) {
    // Ancestors are not created along with it: asking for "a.b" adds that one entry. The map owns
    // the logger through a pointer, so the returned reference survives later insertions.
    it = loggers.emplace(name, std::make_unique<LoggerNode>(name, NOTSET)).first;
  }
  return *it->second;
}

Logger& rootLogger() {
  internal::state();  // the reset hook must exist once the root is in use
  return LoggerNode::rootNode();
}

std::vector<std::string> existingLoggerNames() {
  std::vector<std::string> names;
  for (const auto& [name, logger] : internal::state().loggers) names.push_back(name);
  return names;
}

// Fills both directions together. After adding "WARN" for 30, getLevelName(30) gives "WARN", while
// levelFromName still accepts "WARNING" through the built-in table.
void addLevelName(int level, const std::string& name) {
  auto& s = internal::state();
  s.levelNames[level] = name;
  s.levelNumbers[name] = level;
}

std::string getLevelName(int level) {
  const auto& added = internal::state().levelNames;
  if (auto it = added.find(level); it != added.end()) return it->second;
  if (auto it = builtinLevelNames().find(level); it != builtinLevelNames().end()) return it->second;
  return "Level " + std::to_string(level);
}

int levelFromName(const std::string& name) {
  const auto& added = internal::state().levelNumbers;
  if (auto it = added.find(name); it != added.end()) return it->second;
  for (const auto& [level, n] : builtinLevelNames()) {
    if (n == name) return level;
  }
  // The "Level 15" form that getLevelName makes up for unnamed levels is not read back; it ends
  // here too.
  throw ValueError("Unknown level: '" + name + "'");
}

bool frameworkHasMember(const std::string& name) {
  const auto& s = internal::state();
  return builtinFrameworkMembers().count(name) != 0 || s.constants.count(name) != 0 ||
         s.functions.count(name) != 0;
}

bool loggerHasMember(const std::string& name) {
  return builtinLoggerMembers().count(name) != 0 || internal::state().loggerMethods.count(name) != 0;
}

std::optional<int> levelConstant(const std::string& name) {
  // Reads the constants table, not the level names: a level known through addLevelName alone has
  // no constant until defineLevelConstant is called.
  const auto& constants = internal::state().constants;
  if (auto it = constants.find(name); it != constants.end()) return it->second;
  for (const auto& [level, n] : builtinLevelNames()) {
    if (n == name) return level;
  }
  return std::nullopt;
}

// These three write separate tables and replace an earlier entry of the same name silently;
// checking for a clash first is up to the caller.
void defineLevelConstant(const std::string& name, int level) { internal::state().constants[name] = level; }
void addLevelMethod(const std::string& method, int level) { internal::state().loggerMethods[method] = level; }
void addLevelFunction(const std::string& method, int level) { internal::state().functions[method] = level; }

void detail(std::string_view m) {
  // A different table from the one Logger::detail reads, so the function and the logger operation
  // are registered separately and may log at different levels.
  const auto& functions = internal::state().functions;
  auto it = functions.find("detail");
  if (it != functions.end()) rootLogger().log(it->second, m);
}

}  // namespace corvane::log
