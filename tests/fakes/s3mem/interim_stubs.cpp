// Interim stand-ins for the logger tree and the JSON text writer, whose
// implementations are not yet in the tree. Removed when they arrive.
#include <map>
#include <memory>

#include "fakes/s3mem/log_capture.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::testing {
std::vector<LogRecord>*& activeSink() {
  static std::vector<LogRecord>* sink = nullptr;
  return sink;
}
}  // namespace corvane::testing

namespace corvane::log {
namespace {
class InterimLogger : public Logger {
 public:
  explicit InterimLogger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const override { return name_; }
  void log(int level, std::string_view message) override {
    if (auto* sink = testing::activeSink())
      sink->push_back({name_, level, std::string(message)});
  }

 private:
  std::string name_;
};
}  // namespace

Logger& getLogger(const std::string& name) {
  static std::map<std::string, std::unique_ptr<InterimLogger>> loggers;
  auto& slot = loggers[name];
  if (!slot) slot = std::make_unique<InterimLogger>(name);
  return *slot;
}
}  // namespace corvane::log

namespace corvane::text {
std::string dumpJson(const Json& value, int indent) { return value.dump(indent, ' ', true); }
}  // namespace corvane::text
