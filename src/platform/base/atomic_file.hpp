#pragma once
// Whole files: written atomically, read with limits.
#include <cstddef>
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

// The most a file read whole may hold. Input files given by hand (the
// configuration, the gateway size table) hold a few KiB; the files the
// program writes and reads back (history.json, memento.json, backups) a few
// hundred KiB for the largest VPC.
inline constexpr std::size_t kMaxInputFileBytes = std::size_t{4} << 20;   // 4 MiB
inline constexpr std::size_t kMaxStoredFileBytes = std::size_t{16} << 20; // 16 MiB

// Reads a whole regular file of at most `maxBytes` bytes: the one reader of
// every file that comes in from outside the program. Throws corvane::OSError
// naming the path when it cannot:
//   "cannot read PATH: No such file or directory" (the system's reason),
//   "cannot read PATH: it is a folder",
//   "cannot read PATH: it is a FIFO, not a regular file" (also a character
//     device, a block device, a socket), without opening it, so that a FIFO
//     never blocks and /dev/zero is never read,
//   "cannot read PATH: it is larger than 4 MiB" (the limit given), also when
//     it grows past the limit while read.
std::string readFile(const std::string& path, std::size_t maxBytes = kMaxInputFileBytes);

// "4 MiB", "512 KiB", "100 bytes": how messages name a limit.
std::string byteSizeText(std::size_t bytes);

// True for a file name of the form writeFileAtomically gives its temporary
// files ("<name>.tmp.XXXXXX"): one that a writer killed before its rename
// left behind. Such a file is never a record; readers of a folder pass it
// over.
bool isTemporaryFileName(const std::string& fileName);

}  // namespace corvane
