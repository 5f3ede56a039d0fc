#pragma once
#include <string>

namespace corvane {

// Replaces `path` with `content` so that a crash at any moment leaves either
// the old file or the new one, never a mix: the content goes to a temporary
// file "<path>.tmp.XXXXXX" (six letters or digits) in the same folder, is
// flushed and fsync'ed, then renamed over the target, and the folder is
// fsync'ed. A new file gets the mode that open(path, ..., 0666) gives under
// the process umask; a replaced file keeps its mode. Throws corvane::OSError
// naming the path on failure; the temporary file is removed and the target
// left as it was.
void writeFileAtomically(const std::string& path, const std::string& content);

// True for a file name of the form writeFileAtomically gives its temporary
// files ("<name>.tmp.XXXXXX"): one that a writer killed before its rename
// left behind. Such a file is never a record; readers of a folder pass it
// over.
bool isTemporaryFileName(const std::string& fileName);

// Reads a whole file. Throws corvane::OSError naming the path when it cannot.
std::string readFile(const std::string& path);

}  // namespace corvane
