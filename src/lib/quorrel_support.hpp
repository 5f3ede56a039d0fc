#pragma once
// What the NAT gateway and route table libraries share with each other and
// with the single-VPC flow: backup files written once, the tag list sent when
// a NAT gateway is created again, snapshot folders read in one way, the
// stored folders of mementos placed in this run's VPC backup folder, and the
// EC2 client a memento restores through.
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib::quorrel {

using Json = nlohmann::ordered_json;

// `dir` and `name` joined as path components: one "/" between them, none
// added when `dir` is empty or already ends in "/" (so an empty `name` leaves
// the path ending in "/").
std::string joinPath(const std::string& dir, const std::string& name);

// Whether anything at all is at `path` (a dangling link included).
bool existsAt(const std::string& path);

// Writes `content` to `path` atomically unless something is there already;
// true when it wrote. A file once written is never replaced through here.
bool writeFileOnce(const std::string& path, const std::string& content);

// The regular files of `folder`, sorted by name; sub-folders, left-over
// temporary files of the atomic writer and anything else are left out. Throws corvane::Error naming the folder when it cannot
// be read.
std::vector<std::string> folderFiles(const std::string& folder);

// `tags` (a list of {Key, Value}) without the entries whose Key begins with
// "aws:" (case-sensitive): EC2 keeps those names for itself and refuses them
// in a request. The others keep their order and are passed on whole. No
// value gives an empty list; a value that is not a list is a TypeError.
Json withoutAwsTags(const Json& tags);

// The exception's text on the standard error stream, as a trace of a caught
// failure that the run goes on after.
void writeTrace(const std::exception& e);

// The EC2 client of the current run, from Globals.aws_client_manager; a
// corvane::Error when no handler has set one.
std::shared_ptr<aws::Ec2Client> currentEc2Client();

// The VPC backup folder of the current run. A handler sets it before it
// restores mementos; it goes back to unset with the process state.
void setVpcBackupFolder(std::optional<std::string> folder);
const std::optional<std::string>& vpcBackupFolder();

// A folder or name stored in memento.json, made safe before a restore reads
// or removes anything through it. Each refusal raises corvane::Error whose
// text ends "; nothing is read or removed through it", so that the restore
// fails and its record stays (`loggerName` is kept for the callers' sake).
//
// storedFolder: refused when a run's VPC is set (setRunVpc) and `vpc_id`,
// the record's VPC, is another. Then, with no VPC backup folder set,
// `stored` as it stands. With one set, the part of `stored` after its last
// path segment equal to `vpc_id`, placed under the VPC backup folder;
// refused when no segment equals `vpc_id` or that part holds a ".." segment.
std::string storedFolder(const std::string& stored, const std::string& vpc_id,
                         const std::string& loggerName);
// safeName: refuses a `name` that holds "/" or ".." (`what` names it).
void safeName(const std::string& name, const std::string& what, const std::string& loggerName);

// The VPC of the current run. A handler sets it at the start of a run; a
// restore that touches a gateway at the controller first checks that the
// controller places the gateway in it. It goes back to unset with the
// process state; unset, no check is made (a library used on its own).
void setRunVpc(std::optional<std::string> vpc_id);
const std::optional<std::string>& runVpc();

}  // namespace corvane::lib::quorrel
