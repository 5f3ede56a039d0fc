#pragma once
// The handler base class: the table of command handlers by mode id, the
// operations the handlers share (emptying and downloading a VPC's S3 backup mirror), and the
// `logged` wrapper that opens the per-VPC log and writes the operation
// banner before a handler operation runs.
//
// A handler is a class (never instantiated) deriving from BaseCaseHandler
// that names its module and class and defines the class-level operations the
// entry program calls:
//
//   struct Manager : BaseCaseHandler {
//     static constexpr const char* kModule = "corvane.commands.ostrelun";
//     static constexpr const char* kClassName = "Manager";
//     static void execute(const Json& config) {
//       with_logging<Manager>("execute", config, [&] { ... });
//     }
//     static void revert(const Json& config);
//   };
//   BaseCaseHandler::register_handler<Manager>();   // in registerAllHandlers()
//
// Handler headers include this one; the list of every handler of the program
// (registerAllHandlers, commands/mode_registry.hpp) includes the handlers,
// so includes run one way: base <- handlers <- registry.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/awssdk/s3_client.hpp"

namespace corvane::commands {

using Json = nlohmann::ordered_json;

// A class-level handler operation, called with the configuration as loaded.
using HandlerOperation = std::function<void(const Json& config)>;

// What the registry keeps of a handler class. An operation the class does
// not define is empty.
struct HandlerClass {
  std::string module;     // dotted module name, "corvane.commands.ostrelun"
  std::string className;  // "Manager"
  HandlerOperation execute, revert, cleanup, clear_s3, s3_download;
};

class BaseCaseHandler {
 public:
  BaseCaseHandler() = delete;

  // Mode id -> handler class. Empty at start; one per process.
  static std::map<std::string, HandlerClass>& map();

  // The mode id of a module: the last dot-separated part of its name, or the
  // whole name when it has none.
  static std::string modeIdOf(const std::string& module);

  // Enters handler class H under the mode id of H::kModule, replacing an
  // earlier class of that id without a message. H's clear_s3 and
  // s3_download are the base's unless H defines its own.
  template <class H>
  static void register_handler() {
    HandlerClass entry;
    entry.module = H::kModule;
    entry.className = H::kClassName;
    if constexpr (requires(const Json& c) { H::execute(c); }) entry.execute = &H::execute;
    if constexpr (requires(const Json& c) { H::revert(c); }) entry.revert = &H::revert;
    if constexpr (requires(const Json& c) { H::cleanup(c); }) entry.cleanup = &H::cleanup;
    entry.clear_s3 = [](const Json& c) { H::clear_s3(c); };
    entry.s3_download = [](const Json& c) { H::s3_download(c); };
    map()[modeIdOf(entry.module)] = std::move(entry);
  }

  // The handler registered under `id`; KeyError naming the id when none is.
  static const HandlerClass& get(const std::string& id);

  // Deletes every object of the VPC's S3 backup mirror, logging
  // "- Clear S3 <bucket>/<relative path>" first and then each key.
  static void clear_s3(const Json& config);

  // Downloads the VPC's S3 backup mirror into the VPC backup folder.
  static void s3_download(const Json& config);

  // Where clear_s3 and s3_download get the S3 client of a configuration: the
  // AwsClientManager of the configuration unless a source is set (tests set
  // one; an empty source restores the default).
  using S3ClientSource = std::function<std::shared_ptr<aws::S3Client>(const Json& config)>;
  static void setS3ClientSource(S3ClientSource source);
  static std::shared_ptr<aws::S3Client> s3ClientFor(const Json& config);
};

namespace ulvesta_detail {
// Steps taken before a wrapped operation: the per-VPC settings of `config`,
// the per-VPC log in its backup folder, then the banner
// "<module>.<class>.<operation>".
void beforeOperation(const std::string& module, const std::string& className,
                     const std::string& operation, const Json& config);
}  // namespace ulvesta_detail

// Runs `body` as handler H's operation `operation` on `config`: opens the
// per-VPC log, writes the banner, then runs body and returns its result
// unchanged. Catches nothing; a configuration the settings refuse stops the
// call before the log is opened and body does not run.
template <class H, class F>
decltype(auto) with_logging(const std::string& operation, const Json& config, F&& body) {
  ulvesta_detail::beforeOperation(H::kModule, H::kClassName, operation, config);
  return std::forward<F>(body)();
}

// The wrapped form of a handler operation, for registering or calling later.
template <class H>
HandlerOperation logged(std::string operation, HandlerOperation op) {
  return [operation = std::move(operation), op = std::move(op)](const Json& config) {
    with_logging<H>(operation, config, [&] { op(config); });
  };
}

}  // namespace corvane::commands
