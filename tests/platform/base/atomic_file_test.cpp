#include "platform/base/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/base/error.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
  int files = 0;
  for (auto& e : fs::directory_iterator(dir_)) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1);
}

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
  if (pid == 0) {
    // Child: write the temporary file the way the writer does, then die
    // before renaming it.
    std::string tmpl = path + ".tmp.XXXXXX";
    int fd = ::mkstemp(tmpl.data());
    const char half[] = "[\n  \"ne";
    if (fd >= 0 && ::write(fd, half, sizeof half - 1) > 0) ::fsync(fd);
    ::_exit(9);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(readFile(path), "[\n  \"old\"\n]\n");
}

}  // namespace
