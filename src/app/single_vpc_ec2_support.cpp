/*
 * Helpers for the EC2 operations that recognise a vanished route and keep backups write-once;
 * ensureBackupFolder has to run before saveOnce when the folder may be missing.
 */
#include "app/single_vpc_ec2_support.hpp"

#include <filesystem>
#include <system_error>

#include "app/single_vpc_request.hpp"
#include "platform/awssdk/aws_error.hpp"
#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"
#include "platform/base/files.hpp"

namespace corvane::app::ec2ops {

bool routeIsGone(const aws::AwsError& e) {
  if (e.code() == "InvalidRoute.NotFound") return true;
  // InvalidParameterValue covers many other mistakes, so the message text must match as well.
  return e.code() == "InvalidParameterValue" &&
         e.message().find("There is no route defined for") != std::string::npos;
}

void ensureBackupFolder(const std::string& dir) {
  if (existsAt(dir)) return;
  v1::printProgress({"Backup directory " + dir + " doesn't exist, creating."});
  // The error_code overload does not throw on a file system failure, which lets the Error below
  // name the folder.
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) throw Error("Cannot create the folder " + dir + ": " + ec.message());
}

void saveOnce(const std::string& path, const Json& record, const std::string& savingText) {
  // Keeps the first backup, taken before later changes to the record.
  if (existsAt(path)) {
    v1::printProgress({"File", path, "already exists. Skipping backup."});
    return;
  }
  v1::printProgress({savingText, path});
  writeFileOnce(path, text::dumpJson(record));
}

}  // namespace corvane::app::ec2ops
