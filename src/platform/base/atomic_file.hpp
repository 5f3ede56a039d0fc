#pragma once
#include <string>

namespace corvane {

// Replaces `path` with `content` so that a crash at any moment leaves either
// the old file or the new one, never a mix: the content goes to a temporary
// file in the same folder, is flushed and fsync'ed, then renamed over the
// target, and the folder is fsync'ed. Throws corvane::Error naming the path on
// failure; the temporary file is removed and the target left as it was.
void writeFileAtomically(const std::string& path, const std::string& content);

// Reads a whole file. Throws corvane::Error naming the path when it cannot.
std::string readFile(const std::string& path);

}  // namespace corvane
