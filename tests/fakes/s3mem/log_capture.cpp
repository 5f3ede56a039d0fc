#include "fakes/s3mem/log_capture.hpp"

#include <memory>

#include "platform/log/handlers.hpp"
#include "platform/log/logging.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::testing {
namespace {

std::vector<LogRecord>& store() {
  static std::vector<LogRecord> records;
  return records;
}

// Keeps every record that reaches the "corvane" logger.
class CaptureHandler : public log::Handler {
 public:
  CaptureHandler() : log::Handler(log::NOTSET) {}

 protected:
  void emit(const log::LogRecord& r) override {
    store().push_back({r.name, r.levelno, r.message});
  }
};

struct Installed {
  std::shared_ptr<log::Handler> handler;
  int savedLevel = log::NOTSET;
};
Installed& installed() {
  static Installed i;
  return i;
}

void attach() {
  // The program registers DETAIL when it sets up its logs; steps tested on
  // their own log DETAIL lines too.
  if (!log::loggerHasMember("detail")) {
    log::addLevelName(log::DETAIL, "DETAIL");
    log::addLevelMethod("detail", log::DETAIL);
  }
  auto& top = log::getLogger("corvane");
  top.setLevel(log::DEBUG);
  top.addHandler(installed().handler);
}

}  // namespace

LogCapture::LogCapture() {
  store().clear();
  auto& top = log::getLogger("corvane");
  installed().savedLevel = top.level();
  installed().handler = std::make_shared<CaptureHandler>();
  attach();
  // A test that resets process state after making its capture keeps it.
  registerResetHook("test-log-capture", [] {
    if (installed().handler) attach();
  });
}

LogCapture::~LogCapture() {
  auto& top = log::getLogger("corvane");
  top.removeHandler(installed().handler);
  top.setLevel(installed().savedLevel);
  installed().handler.reset();
}

const std::vector<LogRecord>& LogCapture::records() const { return store(); }

std::vector<std::string> LogCapture::messages(const std::string& loggerPrefix) const {
  std::vector<std::string> out;
  for (const auto& r : store())
    if (r.logger.compare(0, loggerPrefix.size(), loggerPrefix) == 0) out.push_back(r.message);
  return out;
}

void LogCapture::clear() { store().clear(); }

}  // namespace corvane::testing
