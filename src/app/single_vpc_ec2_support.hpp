#pragma once
// Helpers shared by the single-VPC operations: the write-once backup files of
// the single-VPC backup folder. Internal to those operations; members of
// records are read through core/record_access.hpp.
#include <string>

#include "core/record_access.hpp"
#include "platform/text/json_text.hpp"

namespace corvane::aws {
class AwsError;
}

namespace corvane::app::ec2ops {

using Json = text::Json;

// Whether ReplaceRoute failed because the table holds no route for the
// destination any more (someone removed it, or an earlier run stopped half
// way), so that the route must be created instead. EC2 answers
// InvalidParameterValue "There is no route defined for ..." to ReplaceRoute;
// InvalidRoute.NotFound is what it answers for a missing route elsewhere.
bool routeIsGone(const aws::AwsError& e);

// Creates `dir` with every missing parent, after printing "Backup directory
// <dir> doesn't exist, creating.", when nothing is there. Error when the
// folder cannot be made.
void ensureBackupFolder(const std::string& dir);

// Writes `record` as one line of JSON to `path` (atomically), after printing
// "<savingText> <path>", unless something is there already: then prints
// "File <path> already exists. Skipping backup." and leaves it alone.
void saveOnce(const std::string& path, const Json& record, const std::string& savingText);

}  // namespace corvane::app::ec2ops
