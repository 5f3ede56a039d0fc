#include "platform/text/stored_json.hpp"

#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"

namespace corvane::text {

Json parseStoredJson(const std::string& path, std::string_view content) {
  // The bound comes first: the JSON library copies and compares values by
  // recursion, so a value nested a million levels deep must never be built.
  if (jsonNestsTooDeep(content))
    throw ValueError("invalid JSON in " + path + ": " + jsonTooDeepText());
  try {
    return Json::parse(content);
  } catch (const Json::exception& e) {
    // parse_error, and out_of_range for a number too large for any type.
    throw ValueError("invalid JSON in " + path + ": " + e.what());
  }
}

Json loadStoredJson(const std::string& path) {
  return parseStoredJson(path, readFile(path, kMaxStoredFileBytes));
}

}  // namespace corvane::text
