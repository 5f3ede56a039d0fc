/*
 * Sets the run's error status for every record emitted, and registers a factory for this handler
 * with the logging configuration.
 */
#include "core/skellivar.hpp"

#include <memory>

#include "core/ravelund.hpp"
#include "platform/base/error.hpp"
#include "platform/log/dict_config.hpp"

namespace corvane::core {

void skellivar::emit(const log::LogRecord&) { ravelund().setStatus(log::ERROR); }

void registerSkellivar() {
  log::registerHandlerClass(kSkellivarClass, [](const log::Json& settings) -> std::shared_ptr<log::Handler> {
    // The text names only the first setting found.
    if (!settings.empty()) throw ValueError("unexpected setting '" + settings.begin().key() + "'");
    return std::make_shared<skellivar>();
  });
}

}  // namespace corvane::core
