/*
 * Adds custom log levels and points the logging configuration at a run's folders. Both init
 * methods edit the one record that core::thrennel::logging_config() returns by reference and then
 * apply it whole, so the edits of earlier calls stay in it. initLogLocation has to run before
 * initLogPerVpc, which looks up the DETAIL level it registers.
 */
#include "lib/haverlock.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/skellivar.hpp"
#include "core/thrennel.hpp"
#include "core/record_access.hpp"
#include "platform/log/dict_config.hpp"
#include "platform/log/logging.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::lib {
namespace {

using core::member;

// Applies the logging configuration record as it stands. The status
// handler class it names must be known to the framework first.
void applyLoggingConfig() {
  core::registerSkellivar();
  log::dictConfig(core::thrennel::logging_config());
}

}  // namespace

void Common::addLoggingLevel(const std::string& levelName, int levelNum,
                             std::optional<std::string> methodName) {
  // An absent and an empty name are treated alike: the lower-cased level name is used, so DETAIL
  // gives detail.
  std::string method = methodName.value_or("");
  if (method.empty()) {
    method = levelName;
    std::transform(method.begin(), method.end(), method.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  // Every check comes before any change, so a refused registration leaves nothing behind.
  if (log::frameworkHasMember(levelName)) throw AttributeError(levelName + " already defined in logging module");
  // The method name becomes both a framework function and a logger method below, so it must be
  // free in both places.
  if (log::frameworkHasMember(method)) throw AttributeError(method + " already defined in logging module");
  if (log::loggerHasMember(method)) throw AttributeError(method + " already defined in logger class");
  log::addLevelName(levelNum, levelName);
  log::defineLevelConstant(levelName, levelNum);
  log::addLevelMethod(method, levelNum);
  log::addLevelFunction(method, levelNum);
}

void Common::initLogLocation(const Json& config) {
  // The level must be registered before its number is looked up for the handlers below.
  addLoggingLevel("DETAIL", log::INFO - 5);
  const std::string base = core::folderSettingText("log_output_path", member(config, "log_output_path"));
  const std::string logDir = base + "/log";
  if (!std::filesystem::exists(logDir)) std::filesystem::create_directories(logDir);
  auto& handlers = core::thrennel::logging_config()["handlers"];
  const int detail = *log::levelConstant("DETAIL");
  handlers["logConsoleHandler"]["filename"] = logDir + "/corvane.log";
  handlers["logConsoleHandler"]["level"] = detail;
  handlers["consoleHandler"]["level"] = detail;
  applyLoggingConfig();
}

void Common::initLogPerVpc(const std::string& vpc_backup_folder) {
  if (!std::filesystem::exists(vpc_backup_folder)) std::filesystem::create_directories(vpc_backup_folder);
  const auto detail = log::levelConstant("DETAIL");
  if (!detail) throw AttributeError("the logging level DETAIL is not registered");
  auto& config = core::thrennel::logging_config();
  // The handler name is fixed, so a later call replaces this entry and the record names only the
  // newest folder; mode "a" keeps what the file already holds.
  config["handlers"]["logPerVpc"] = {{"class", "logging.FileHandler"},
                                     {"formatter", "simpleTime"},
                                     {"level", *detail},
                                     {"filename", vpc_backup_folder + "/corvane.log"},
                                     {"mode", "a"}};
  config["loggers"]["corvane"]["handlers"].push_back("logPerVpc");
  applyLoggingConfig();
}

}  // namespace corvane::lib
