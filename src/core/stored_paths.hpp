#pragma once
// Folders and names read back from memento.json, made safe before a restore
// reads or removes anything through them. Each refusal raises corvane::Error
// whose text ends "; nothing is read or removed through it", so that the
// restore fails and its record stays. `loggerName` is kept for the callers'
// sake.
#include <string>

namespace corvane::core {

// Refused when a run's VPC is set (setRunVpc, core/run_state.hpp) and
// `vpc_id`, the record's VPC, is another. Then, with no VPC backup folder
// set, `stored` as it stands. With one set, the part of `stored` after its
// last path segment equal to `vpc_id`, placed under the VPC backup folder;
// refused when no segment equals `vpc_id` or that part holds a ".." segment.
std::string storedFolder(const std::string& stored, const std::string& vpc_id,
                         const std::string& loggerName);

// Refuses a `name` that holds "/" or ".." (`what` names it in the text).
void safeName(const std::string& name, const std::string& what, const std::string& loggerName);

}  // namespace corvane::core
