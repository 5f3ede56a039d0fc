/*
 * Turns a JSON record into live logger settings in two phases. The first checks the record and
 * builds formatters, then handlers, then logger settings, each step resolving names against the
 * maps filled by the one before, so their order is fixed. The second closes the old handlers,
 * stores the new ones in the shared state and changes the loggers. Errors found while building are
 * rethrown with the name of the entry at fault, and handlers already built are closed on the way
 * out.
 */
#include "platform/log/dict_config.hpp"

#include <algorithm>
#include <map>

#include "platform/base/error.hpp"
#include "platform/log/log_state.hpp"

namespace corvane::log {
namespace {

// Takes an integer as it stands and leaves a name to levelFromName. A JSON boolean or a fraction
// such as 20.0 is neither, and is refused.
int parseLevel(const Json& v) {
  if (v.is_number_integer()) return v.get<int>();
  if (v.is_string()) return levelFromName(v.get<std::string>());
  throw ValueError("Unknown level: " + v.dump());
}

// An absent section reads as an empty mapping, so callers loop zero times. A section that is
// present but null is refused. The empty object is static because a reference to it is returned.
const Json& section(const Json& config, const char* key) {
  static const Json empty = Json::object();
  if (!config.contains(key)) return empty;
  const Json& s = config.at(key);
  if (!s.is_object()) throw ValueError(std::string("'") + key + "' must be a mapping");
  return s;
}

// An unset optional means the entry did not mention the key, and applyLogger then leaves that
// property of the logger alone. Handlers have no such state: an entry without them ends up with an
// empty list.
struct LoggerSettings {
  std::optional<int> level;
  std::optional<bool> propagate;
  std::vector<std::shared_ptr<Handler>> handlers;
};

// Reads one logger entry; every handler it names must have been built.
LoggerSettings readLogger(const Json& entry,
                          const std::map<std::string, std::shared_ptr<Handler>>& built) {
  if (!entry.is_object()) throw ValueError("entry must be a mapping");
  LoggerSettings out;
  for (const auto& [key, value] : entry.items()) {
    if (key == "level") {
      out.level = parseLevel(value);
    } else if (key == "propagate") {
      if (value.is_boolean()) {
        out.propagate = value.get<bool>();
      } else if (value.is_number_integer()) {
        // Any non-zero integer counts as true, so 0 stops propagation and 2 allows it.
        out.propagate = value.get<int>() != 0;
      } else {
        throw ValueError("propagate must be a boolean or a number");
      }
    } else if (key == "handlers") {
      if (!value.is_array()) throw ValueError("handlers must be a list");
      for (const auto& name : value) {
        // A name that is not a string is sent to end() as well, so it gets the same error as an
        // unknown one.
        auto it = name.is_string() ? built.find(name.get<std::string>()) : built.end();
        if (it == built.end()) throw ValueError("handler " + name.dump() + " is not defined");
        out.handlers.push_back(it->second);
      }
    } else {
      throw ValueError("unexpected setting '" + key + "'");
    }
  }
  return out;
}

void applyLogger(Logger& logger, const LoggerSettings& settings) {
  if (settings.level) logger.setLevel(*settings.level);
  // Old handlers go even when the entry names none, so nothing from an earlier configuration stays
  // attached.
  for (const auto& h : logger.handlers()) logger.removeHandler(h);
  for (const auto& h : settings.handlers) logger.addHandler(h);  // each once
  if (settings.propagate) logger.setPropagate(*settings.propagate);
}

// Used when a record is refused after some handlers were built: files they opened are closed at
// once, whoever else may still hold a reference.
void closeAll(const std::map<std::string, std::shared_ptr<Handler>>& handlers) {
  for (const auto& [name, h] : handlers) h->close();
}

}  // namespace

// A replaced factory serves later dictConfig calls; handlers already made by the old one are
// unaffected.
void registerHandlerClass(const std::string& dottedName, HandlerFactory factory) {
  internal::state().classes[dottedName] = std::move(factory);
}

bool hasHandlerClass(const std::string& dottedName) {
  return internal::state().classes.count(dottedName) != 0;
}

void dictConfig(const Json& config) {
  auto& st = internal::state();
  if (!config.is_object()) throw ValueError("logging configuration must be a mapping");
  if (!config.contains("version")) throw ValueError("logging configuration doesn't specify a version");
  if (config.at("version") != 1) throw ValueError("Unsupported version: " + config.at("version").dump());
  bool disableExisting = true;
  for (const auto& [key, value] : config.items()) {
    // Top-level keys are checked before anything is built, so a misspelt section name is an error
    // and not silently ignored.
    if (key == "disable_existing_loggers") {
      if (!value.is_boolean()) throw ValueError("disable_existing_loggers must be a boolean");
      disableExisting = value.get<bool>();
    } else if (key != "version" && key != "formatters" && key != "handlers" && key != "root" &&
               key != "loggers") {
      throw ValueError("unexpected logging setting '" + key + "'");
    }
  }

  // Build everything first, so that a refused entry leaves the logging in force.
  std::map<std::string, std::shared_ptr<const Formatter>> formatters;
  for (const auto& [name, entry] : section(config, "formatters").items()) {
    try {
      if (!entry.is_object()) throw ValueError("entry must be a mapping");
      std::string fmt = "%(message)s";
      for (const auto& [key, value] : entry.items()) {
        if (key != "format" || !value.is_string()) throw ValueError("unexpected setting '" + key + "'");
        fmt = value.get<std::string>();
      }
      // The constructor parses the format and throws on a bad placeholder, so the error surfaces
      // here, under the formatter's name, and not at the first record.
      formatters[name] = std::make_shared<const Formatter>(fmt);
    } catch (const std::exception& e) {
      throw ValueError("Unable to configure formatter '" + name + "': " + e.what());
    }
  }

  std::map<std::string, std::shared_ptr<Handler>> built;
  for (const auto& [name, entry] : section(config, "handlers").items()) {
    try {
      if (!entry.is_object()) throw ValueError("entry must be a mapping");
      if (!entry.contains("class") || !entry.at("class").is_string()) throw ValueError("no class");
      const auto cls = entry.at("class").get<std::string>();
      auto factory = st.classes.find(cls);
      if (factory == st.classes.end()) throw ValueError("unknown handler class '" + cls + "'");
      // Stays null when the entry names no formatter; the handler then keeps whatever its factory
      // gave it.
      std::shared_ptr<const Formatter> formatter;
      if (entry.contains("formatter")) {
        const Json& f = entry.at("formatter");
        auto it = f.is_string() ? formatters.find(f.get<std::string>()) : formatters.end();
        if (it == formatters.end()) throw ValueError("formatter " + f.dump() + " is not defined");
        formatter = it->second;
      }
      std::optional<int> level;
      if (entry.contains("level")) level = parseLevel(entry.at("level"));
      // The factory sees only the keys that are its own: {"class": "logging.FileHandler", "level":
      // 20, "filename": "a.log"} reaches it as {"filename": "a.log"}.
      Json settings = Json::object();
      for (const auto& [key, value] : entry.items()) {
        if (key != "class" && key != "formatter" && key != "level") settings[key] = value;
      }
      auto handler = factory->second(settings);
      if (formatter) handler->setFormatter(formatter);
      if (level) handler->setLevel(*level);
      // Stored only once fully set up, so on a failure the map holds just the earlier, complete
      // handlers for closeAll.
      built[name] = std::move(handler);
    } catch (const std::exception& e) {
      closeAll(built);
      throw ValueError("Unable to configure handler '" + name + "': " + e.what());
    }
  }

  // Settings are collected, not applied, because a later entry may still be refused. The vector
  // keeps the order of the record.
  std::vector<std::pair<std::string, LoggerSettings>> loggers;
  std::optional<LoggerSettings> root;
  try {
    for (const auto& [name, entry] : section(config, "loggers").items()) {
      try {
        loggers.emplace_back(name, readLogger(entry, built));
      } catch (const std::exception& e) {
        throw ValueError("Unable to configure logger '" + name + "': " + e.what());
      }
    }
    if (config.contains("root")) {
      try {
        root = readLogger(config.at("root"), built);
      } catch (const std::exception& e) {
        throw ValueError(std::string("Unable to configure root logger: ") + e.what());
      }
    }
  } catch (...) {
    closeAll(built);
    throw;
  }

  // Commit: the handlers of the previous application are closed and replaced.
  for (auto& h : st.configured) h->close();
  st.configured.clear();
  // Remembered so that the next application can close them.
  for (const auto& [name, h] : built) st.configured.push_back(h);

  // Taken before getLogger is called below, so loggers first created by this record are not among
  // those to be switched off.
  auto existing = existingLoggerNames();  // sorted
  std::vector<std::string> children;
  for (const auto& [name, settings] : loggers) {
    // The dot keeps siblings apart: for "a.b", the logger "a.b.c" is below it but "a.bc" is not.
    const std::string prefix = name + ".";
    for (const auto& other : existing) {
      if (other.compare(0, prefix.size(), prefix) == 0) children.push_back(other);
    }
    // A configured logger leaves the list, so the loop over the remaining names cannot undo its
    // settings. This holds even if it was also noted as a child of another configured logger.
    existing.erase(std::remove(existing.begin(), existing.end(), name), existing.end());
    Logger& logger = getLogger(name);
    applyLogger(logger, settings);
    // An earlier application may have switched this logger off.
    logger.setDisabled(false);
  }
  for (const auto& name : existing) {
    Logger& logger = getLogger(name);
    if (std::find(children.begin(), children.end(), name) != children.end()) {
      // Below a configured logger: no settings of its own, records go up.
      logger.setLevel(NOTSET);
      for (const auto& h : logger.handlers()) logger.removeHandler(h);
      logger.setPropagate(true);
    } else {
      // Assigned either way: with the setting false, a logger disabled by an earlier application
      // is switched on again. Its level and handlers are not touched.
      logger.setDisabled(disableExisting);
    }
  }
  if (root) applyLogger(rootLogger(), *root);
}

}  // namespace corvane::log
