#pragma once
// The error-status handler: every record that reaches it marks the run as
// failed (exit status 40). Its level, ERROR in the logging configuration,
// decides which records reach it.
#include "platform/log/handlers.hpp"

namespace corvane::core {

class skellivar : public log::Handler {
 public:
  explicit skellivar(int level = log::NOTSET) : log::Handler(level) {}

 protected:
  void emit(const log::LogRecord& record) override;
};

// The dotted name the logging configuration gives the handler class.
inline constexpr const char* kSkellivarClass = "corvane.core.skellivar.skellivar";

// Makes the handler class known to the logging configuration by its dotted
// name. Safe to call more than once.
void registerSkellivar();

}  // namespace corvane::core
