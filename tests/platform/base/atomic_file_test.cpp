/*
 * Checks file writing that replaces a file as a whole and the bounded reading that goes with it,
 * on a real file system in a new folder for each test. Writing goes through a temporary file
 * beside the target that is then renamed, so a reader finds the old content or the new one. The
 * tests look at what remains in the folder after success, failure and a killed writer, and at the
 * mode the file ends up with. Reading is tried on links, folders, pipes and devices as well as
 * plain files, with the error text compared exactly.
 */
#include "platform/base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "platform/base/error.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A local array and not a literal, because mkdtemp writes the chosen name over the X
    // characters in place.
    char tmpl[] = "/tmp/corvane-atomic-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST_F(AtomicFileTest, ReplacesContentWholeAndLeavesNoTemporaryFile) {
  const std::string path = dir_ + "/memento.json";
  writeFileAtomically(path, "old\n");
  writeFileAtomically(path, "new content\n");
  EXPECT_EQ(readFile(path), "new content\n");
  // Counting the folder entries catches a leftover temporary file under whatever name it has.
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

// The message must contain the path the caller asked for, not merely that of a temporary file.
TEST_F(AtomicFileTest, MissingFolderFailsNamingThePathAndLeavesNothing) {
  const std::string path = dir_ + "/absent/history.json";
  try {
    writeFileAtomically(path, "x");
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
  }
  EXPECT_FALSE(fs::exists(path));
}

// A writer killed after writing its temporary file but before the rename must
// leave the old file intact.
TEST_F(AtomicFileTest, WriterKilledBeforeRenameLeavesOldFileIntact) {
  const std::string path = dir_ + "/memento.json";
  writeFileAtomically(path, "[\n  \"old\"\n]\n");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child leaves through _exit, so neither the test framework nor the teardown runs in it;
  // otherwise the teardown would remove the folder the parent is about to inspect.
  if (pid == 0) {
    // Child: write the temporary file the way the writer does, then die
    // before renaming it.
    std::string tmpl = path + ".tmp.XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    const char half[] = "[\n  \"ne";
    // The size less one leaves out the terminating zero byte. The text stops in the middle of a
    // string, so it would be noticed if it reached the real file.
    if (fd >= 0 && ::write(fd, half, sizeof half - 1) > 0) ::fsync(fd);
    ::_exit(9);
  }
  // The parent waits for the child to end before it looks at the folder, or it might look before
  // the temporary file exists.
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(readFile(path), "[\n  \"old\"\n]\n");
  // What the killed writer left is recognisably a temporary file.
  int leftovers = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    if (e.path() == path) continue;
    ++leftovers;
    EXPECT_TRUE(isTemporaryFileName(e.path().filename().string())) << e.path();
  }
  EXPECT_EQ(leftovers, 1);
}

// A new file gets what open(..., 0666) gets under the umask; a replaced file
// keeps its mode whatever the umask.
TEST_F(AtomicFileTest, NewFilesFollowTheUmaskReplacedFilesKeepTheirMode) {
  struct Case {
    const char* name;
    mode_t umask;
    std::optional<mode_t> existing;  // mode of the file before, if any
    mode_t expected;
  };
  // For new files the mode is 0666 with the umask bits taken away: under 022 that leaves 0644,
  // under 077 it leaves 0600. In the replaced rows the umask would give another result, for
  // example 0644 where 0666 is expected, so they tell a kept mode from a newly made one.
  const Case cases[] = {
      {"new, umask 022", 022, std::nullopt, 0644},
      {"new, umask 077", 077, std::nullopt, 0600},
      {"new, umask 002", 002, std::nullopt, 0664},
      {"new, umask 0", 0, std::nullopt, 0666},
      {"replaced 0600, umask 022", 022, 0600, 0600},
      {"replaced 0640, umask 077", 077, 0640, 0640},
      {"replaced 0666, umask 022", 022, 0666, 0666},
  };
  const mode_t saved = ::umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_ + "/f";
    // Removes the file of the row before, whose mode would otherwise be kept and make a new file
    // look like a replaced one.
    fs::remove(path);
    if (c.existing) {
      // The old file is created first and given its mode with chmod, which the umask does not
      // affect. The row's umask applies just during the second write.
      writeFileAtomically(path, "old");
      ::chmod(path.c_str(), *c.existing);
    }
    ::umask(c.umask);
    writeFileAtomically(path, "new");
    ::umask(022);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that stat returns along with the permissions.
    EXPECT_EQ(st.st_mode & 07777, c.expected);
    EXPECT_EQ(readFile(path), "new");
  }
  ::umask(saved);
}

// A temporary name is a non-empty name, then .tmp. and exactly six letters or digits, the form
// mkstemp produces. Anything looser could take a user's own file for a leftover.
TEST(TemporaryFileName, OnlyTheWritersFormCounts) {
  struct Case {
    const char* name;
    bool temporary;
  };
  const Case cases[] = {
      {"history.json.tmp.aB3xZ9", true},
      {"rtb-1.txt.tmp.000000", true},
      {"history.json", false},
      {"history.json.tmp", false},
      {"history.json.tmp.abc", false},       // too short a suffix
      {"history.json.tmp.abcdefg", false},   // too long
      {"history.json.tmp.ab-def", false},    // not letters and digits
      {".tmp.abcdef", false},                // no name before it
      {"notes.tmp.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isTemporaryFileName(c.name), c.temporary) << c.name;
}

// readFile, the one reader of files that come in from outside: a regular
// file within the limit, or one error naming the path. Nothing here may
// block or read without end.
TEST_F(AtomicFileTest, ReadFileTakesOnlyRegularFilesWithinTheLimit) {
  const std::string d = dir_;
  struct Case {
    const char* name;
    std::string path;
    std::size_t limit;
    std::string content;  // read when error is empty
    std::string error;
  };
  writeFileAtomically(d + "/ten", "0123456789");
  writeFileAtomically(d + "/empty", "");
  // Opening a pipe that has no writer blocks in the ordinary way, and /dev/zero, linked below, has
  // no end. Both would hang the test if the reader did not check the kind of file.
  ASSERT_EQ(::mkfifo((d + "/fifo").c_str(), 0600), 0);
  fs::create_symlink(d + "/ten", d + "/link");
  fs::create_symlink("/dev/zero", d + "/zero-link");
  fs::create_symlink(d + "/nowhere", d + "/dangling");
  // The limit is inclusive: ten bytes pass with a limit of 10 and fail with 9. Links are followed
  // and judged by their target, but the error names the path that was given and not the one it
  // leads to.
  const Case cases[] = {
      {"within the limit", d + "/ten", 10, "0123456789", ""},
      {"a link to a file", d + "/link", 10, "0123456789", ""},
      {"empty", d + "/empty", 10, "", ""},
      {"one byte over", d + "/ten", 9, "", "cannot read " + d + "/ten: it is larger than 9 bytes"},
      {"missing", d + "/absent", 10, "", "cannot read " + d + "/absent: No such file or directory"},
      {"dangling link", d + "/dangling", 10, "",
       "cannot read " + d + "/dangling: No such file or directory"},
      {"folder", d, 10, "", "cannot read " + d + ": it is a folder"},
      {"FIFO", d + "/fifo", 10, "", "cannot read " + d + "/fifo: it is a FIFO, not a regular file"},
      {"/dev/zero", "/dev/zero", 10, "",
       "cannot read /dev/zero: it is a character device, not a regular file"},
      {"link to /dev/zero", d + "/zero-link", 10, "",
       "cannot read " + d + "/zero-link: it is a character device, not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EXPECT_EQ(readFile(c.path, c.limit), c.content);
      // Fails a row that expected an error but was read. The opposite case ends in the handler,
      // where the message is compared with an empty text.
      EXPECT_EQ(c.error, "");
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.error);
    }
  }
}

// Tries both sides of the default limit, one file of exactly that size and one a single byte
// larger, then reads the larger one under the higher limit for stored files.
TEST_F(AtomicFileTest, ReadFileDefaultLimitIs4MiBAndLimitsReadAsText) {
  const std::string path = dir_ + "/big";
  writeFileAtomically(path, std::string(kMaxInputFileBytes, 'x'));
  EXPECT_EQ(readFile(path).size(), kMaxInputFileBytes);
  writeFileAtomically(path, std::string(kMaxInputFileBytes + 1, 'x'));
  try {
    readFile(path);
    ADD_FAILURE() << "read";
  } catch (const Error& e) {
    EXPECT_EQ(e.what(), "cannot read " + path + ": it is larger than 4 MiB");
  }
  EXPECT_EQ(readFile(path, kMaxStoredFileBytes).size(), kMaxInputFileBytes + 1);
  EXPECT_EQ(byteSizeText(kMaxStoredFileBytes), "16 MiB");
  // Whole multiples of 1024 are written in the larger unit, while 1000 is not one and stays in
  // bytes; a single byte gets the singular.
  EXPECT_EQ(byteSizeText(512 * 1024), "512 KiB");
  EXPECT_EQ(byteSizeText(1), "1 byte");
  EXPECT_EQ(byteSizeText(1000), "1000 bytes");
}

}  // namespace
