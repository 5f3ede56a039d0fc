/*
 * Keeps the process-wide table of mode handlers and does the S3 work on a VPC's backup folder that
 * modes share. Handlers are looked up by mode id in one lazily built state, which also holds an
 * optional S3 client source. Clearing and downloading both take their client through that source,
 * and the folder's place from the config's backup descriptor.
 */
#include "commands/ulvesta.hpp"

#include <optional>

#include "core/gorvinth.hpp"
#include "lib/brackwen.hpp"
#include "lib/haverlock.hpp"
#include "lib/s3.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/logging.hpp"

namespace corvane::commands {
namespace {

struct RegistryState {
  std::map<std::string, HandlerClass> map;
  BaseCaseHandler::S3ClientSource s3Source;
};

RegistryState& state() {
  static RegistryState s;
  // Static initialization registers the hook once, on the first call; a reset empties the table in
  // place and drops the client source, so references to entries do not survive it.
  static const bool hooked = [] {
    registerResetHook("corvane.commands.ulvesta", [] { s = RegistryState(); });
    return true;
  }();
  (void)hooked;
  return s;
}

}  // namespace

std::map<std::string, HandlerClass>& BaseCaseHandler::map() { return state().map; }

// "corvane.commands.trulbeck" gives "trulbeck"; a name without a dot is returned whole.
std::string BaseCaseHandler::modeIdOf(const std::string& module) {
  const auto dot = module.rfind('.');
  return dot == std::string::npos ? module : module.substr(dot + 1);
}

// An unknown id throws KeyError; the lookup uses find, so it never adds an empty entry.
const HandlerClass& BaseCaseHandler::get(const std::string& id) {
  auto& m = state().map;
  auto it = m.find(id);
  if (it == m.end()) throw KeyError(id);
  return it->second;
}

void BaseCaseHandler::setS3ClientSource(S3ClientSource source) {
  state().s3Source = std::move(source);
}

std::shared_ptr<aws::S3Client> BaseCaseHandler::s3ClientFor(const Json& config) {
  auto& source = state().s3Source;
  if (source) return source(config);
  return lib::AwsClientManager(config).getS3Client();
}

void BaseCaseHandler::clear_s3(const Json& config) {
  core::gorvinth settings(config);
  auto client = s3ClientFor(config);
  const std::string rel = settings.backup_descriptor.getRelativePath();
  // A missing bucket is logged as "None" but passed on as no value.
  const auto bucket = core::optionalTextSetting(settings.settings(), "s3_bucket");
  log::getLogger("corvane.commands.ulvesta")
      .info("- Clear S3 " + bucket.value_or("None") + "/" + rel);
  lib::deleteFolder(client.get(), bucket, rel);
}

void BaseCaseHandler::s3_download(const Json& config) {
  core::gorvinth settings(config);
  auto client = s3ClientFor(config);
  lib::S3BackupCmdV2(client.get(), settings.backup_descriptor).download();
}

namespace ulvesta_detail {

void beforeOperation(const std::string& module, const std::string& className,
                     const std::string& operation, const Json& config) {
  core::gorvinth settings(config);
  lib::Common::initLogPerVpc(settings.backup_descriptor.getAbsolutePath());
  lib::Common::logOperation(module + "." + className + "." + operation);
}

}  // namespace ulvesta_detail

}  // namespace corvane::commands
