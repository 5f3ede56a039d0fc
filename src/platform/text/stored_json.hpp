#pragma once
// The one reader of the JSON files the program writes and reads back later
// (history.json, memento.json, NAT gateway, route table and gateway backups),
// which come back from the S3 mirror or a shared folder and so are outside
// input like any other.
#include <string>
#include <string_view>

#include "platform/text/json_text.hpp"

namespace corvane::text {

// The JSON value held by the file at `path`, read whole through readFile with
// the stored-file cap (kMaxStoredFileBytes). Throws
//   corvane::OSError "cannot read PATH: ..." when the file cannot be read
//     (missing, a folder, not a regular file, over the cap);
//   corvane::ValueError "invalid JSON in PATH: <reason>" when its text is not
//     JSON, nests deeper than kMaxJsonNesting levels (checked before the
//     parser sees it) or holds a number too large for any type.
// Every error text names the file.
Json loadStoredJson(const std::string& path);

// The same for `content` already read from `path` (which only names the file
// in the errors).
Json parseStoredJson(const std::string& path, std::string_view content);

}  // namespace corvane::text
