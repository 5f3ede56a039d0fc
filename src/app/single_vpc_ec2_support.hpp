#pragma once
// Helpers shared by the single-VPC EC2 operations: reading members of AWS
// records with clear errors, and the write-once backup files of the
// single-VPC backup folder. Internal to those operations.
#include <string>

#include "platform/text/json_text.hpp"

namespace corvane::aws {
class AwsError;
}

namespace corvane::app::ec2ops {

using Json = text::Json;

// record[key]; KeyError when the record lacks it, TypeError when `record`
// is not a record at all.
const Json& member(const Json& record, const std::string& key);
// record[key] as text; TypeError when it is not text.
std::string textMember(const Json& record, const std::string& key);
// record[key] as a list; TypeError when it is something else.
const Json& listMember(const Json& record, const std::string& key);
// The first element of a reply's list; IndexError saying `what` when empty.
const Json& firstOf(const Json& list, const std::string& what);

// `dir` and `name` with one "/" between them (none added when `dir` is empty
// or already ends in "/").
std::string joinPath(const std::string& dir, const std::string& name);

// Whether ReplaceRoute failed because the table holds no route for the
// destination any more (someone removed it, or an earlier run stopped half
// way), so that the route must be created instead. EC2 answers
// InvalidParameterValue "There is no route defined for ..." to ReplaceRoute;
// InvalidRoute.NotFound is what it answers for a missing route elsewhere.
bool routeIsGone(const aws::AwsError& e);

// Whether anything at all is at `path` (a dangling link included).
bool existsAt(const std::string& path);

// Creates `dir` with every missing parent, after printing "Backup directory
// <dir> doesn't exist, creating.", when nothing is there. Error when the
// folder cannot be made.
void ensureBackupFolder(const std::string& dir);

// Writes `record` as one line of JSON to `path` (atomically), after printing
// "<savingText> <path>", unless something is there already: then prints
// "File <path> already exists. Skipping backup." and leaves it alone.
void saveOnce(const std::string& path, const Json& record, const std::string& savingText);

}  // namespace corvane::app::ec2ops
