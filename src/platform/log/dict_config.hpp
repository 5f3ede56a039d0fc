#pragma once
// Configuring the logger tree from a record:
//
//   {"version": 1,
//    "formatters": {"<name>": {"format": "..."}},
//    "handlers": {"<name>": {"class": "<dotted name>", "formatter": "<name>",
//                            "level": 20, <keys of that class>}},
//    "root": {"handlers": ["<name>", ...], "level": 50},
//    "loggers": {"<dotted path>": {"handlers": [...], "level": 10, "propagate": 0}},
//    "disable_existing_loggers": true}
//
// Levels are numbers or names of known levels. Handler classes are looked up
// by dotted name in a registry that holds "logging.StreamHandler" (no further
// keys; writes to the standard error stream) and "logging.FileHandler"
// ("filename", optional "mode" "a" or "w", default "a"); other classes are
// added with registerHandlerClass.
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/log/handlers.hpp"

namespace corvane::log {

// Json and HandlerFactory (a handler class: makes a handler from the keys of
// its entry) come from handlers.hpp.

// Adds or replaces a handler class.
void registerHandlerClass(const std::string& dottedName, HandlerFactory factory);
bool hasHandlerClass(const std::string& dottedName);

// Applies `config`:
// - builds every format and every handler of the record anew (file
//   handlers open their files at once); nothing changes when one of them
//   cannot be built or a logger names an unknown handler: the error
//   (corvane::ValueError "Unable to configure handler 'x': ...") reaches
//   the caller and the previous configuration stays in force;
// - closes every handler of the previous application;
// - gives each logger of `loggers` (and the root, if `root` is given) its
//   level, propagate and exactly the handlers it names, each once;
// - existing loggers below a configured one keep no handlers and level of
//   their own and pass records up; every other logger that exists now is
//   switched off unless disable_existing_loggers is false.
void dictConfig(const Json& config);

}  // namespace corvane::log
