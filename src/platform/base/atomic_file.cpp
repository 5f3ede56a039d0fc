/*
 * Replaces a file by filling a temporary one beside it and renaming that over the target, and
 * reads regular files whole up to a byte limit. The writer's steps depend on their order: write,
 * restore the mode, sync, close, rename, then sync the folder. A failure up to the rename removes
 * the temporary file and ends in an OSError. The reader checks the kind by name and again on the
 * open descriptor, then counts bytes as they arrive. The creator and the recogniser of temporary
 * names share the mark and the suffix length, so these must change together.
 */
#include "platform/base/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "platform/base/error.hpp"

namespace corvane {
namespace {

// "a.json" gives ".", "/a" gives "/", and "/etc/a" gives "/etc". Without the root case "/a" would
// give an empty string.
std::string dirOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The error number is a parameter because cleanup calls made before this one may overwrite errno.
[[noreturn]] void fail(const std::string& what, const std::string& path, int err) {
  throw OSError("cannot " + what + " " + path + ": " + std::strerror(err));
}

constexpr const char kTemporaryMark[] = ".tmp.";
constexpr size_t kTemporarySuffix = 6;

// Must accept every character createTemporary draws from, or its files would pass for records.
bool isSuffixChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Creates "<path>.tmp.XXXXXX" with open(..., 0666), so that the kernel
// applies the umask (and a default ACL of the folder) as for any new file.
int createTemporary(const std::string& path, std::string& tmp) {
  static const char chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  // The engine is shared by all threads and is not thread-safe itself, so each draw happens under
  // this lock.
  static std::mutex mutex;
  static std::mt19937_64 engine{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    tmp = path + kTemporaryMark;
    {
      std::lock_guard<std::mutex> lock(mutex);
      for (size_t i = 0; i < kTemporarySuffix; ++i) tmp += chars[engine() % (sizeof chars - 1)];
    }
    // O_EXCL refuses a name that exists, so two writers of one path never share a temporary file.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a taken name is worth another suffix; other errors go to the caller with errno intact.
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

bool isTemporaryFileName(const std::string& name) {
  const size_t markSize = sizeof kTemporaryMark - 1;
  // At least one character must precede the mark: ".tmp.abc123" (11) is refused, "a.tmp.abc123"
  // (12) passes with the mark at 1. The check also keeps the unsigned subtraction below from
  // wrapping.
  if (name.size() <= markSize + kTemporarySuffix) return false;
  const size_t mark = name.size() - kTemporarySuffix - markSize;
  if (name.compare(mark, markSize, kTemporaryMark) != 0) return false;
  for (size_t i = name.size() - kTemporarySuffix; i < name.size(); ++i)
    if (!isSuffixChar(name[i])) return false;
  return true;
}

void writeFileAtomically(const std::string& path, const std::string& content) {
  // A file that is replaced keeps its permissions.
  struct stat old {};
  const bool replacing = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);
  std::string tmp;
  int fd = createTemporary(path, tmp);
  if (fd < 0) fail("create a temporary file for", path, errno);
  // For failures while fd is still open. It saves errno before close and unlink can change it, and
  // it never returns, because fail throws.
  auto abandon = [&](const char* what) {
    int err = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    fail(what, path, err);
  };
  const char* p = content.data();
  size_t left = content.size();
  // write may accept only part: if 4 of 10 bytes go out, p moves by 4 and 6 are left. Empty
  // content skips the loop and gives an empty file.
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      abandon("write");
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  // fchmod ignores the umask, which the mode given to open does not. The mask drops the file type
  // bits and keeps the permission, set-ID and sticky bits.
  if (replacing && ::fchmod(fd, old.st_mode & 07777) != 0) abandon("keep the mode of");
  // The data must reach the disk before the rename, or a crash could leave the target's name on
  // incomplete content.
  if (::fsync(fd) != 0) abandon("sync");
  // Does its own cleanup, as abandon would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail("close", path, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    fail("replace", path, err);
  }
  // The rename is a change to the folder, so syncing the file alone does not make it durable.
  int dfd = ::open(dirOf(path).c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

namespace {

// What a file that is not a regular file is, for a message.
const char* kindText(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

[[noreturn]] void refuseKind(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) throw OSError("cannot read " + path + ": it is a folder");
  throw OSError("cannot read " + path + ": it is " + kindText(mode) + ", not a regular file");
}

[[noreturn]] void refuseSize(const std::string& path, std::size_t maxBytes) {
  throw OSError("cannot read " + path + ": it is larger than " + byteSizeText(maxBytes));
}

}  // namespace

// Uses a unit only for exact multiples, so no limit is rounded: 4194304 gives "4 MiB", 1536 gives
// "1536 bytes".
std::string byteSizeText(std::size_t bytes) {
  constexpr std::size_t kKiB = 1024, kMiB = kKiB * 1024;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  if (bytes >= kKiB && bytes % kKiB == 0) return std::to_string(bytes / kKiB) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

std::string readFile(const std::string& path, std::size_t maxBytes) {
  // The kind is checked before opening: opening a FIFO waits for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) fail("read", path, errno);
  if (!S_ISREG(st.st_mode)) refuseKind(path, st.st_mode);
  // Non-blocking, in case something else took the name in the meantime;
  // fstat then checks what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) fail("read", path, errno);
  // Closes the descriptor on every way out, the throwing ones included.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &st) != 0) fail("read", path, errno);
  if (!S_ISREG(st.st_mode)) refuseKind(path, st.st_mode);
  // Refuses before any memory is reserved, which also bounds the reserve below by maxBytes.
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) refuseSize(path, maxBytes);

  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    // One byte past the limit tells a file that grew while read.
    const std::size_t want = std::min(sizeof buffer, maxBytes + 1 - out.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("read", path, errno);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    // With a limit of 100 and 100 bytes held, the next read asks for 1: getting it means too
    // large, getting 0 means the end.
    if (out.size() > maxBytes) refuseSize(path, maxBytes);
  }
  return out;
}

}  // namespace corvane
