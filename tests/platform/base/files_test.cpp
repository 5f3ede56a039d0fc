/*
 * Exercises the path, write-once, read and folder-listing helpers against a real directory under
 * /tmp that the fixture makes for each test and removes afterwards. The tests look at what is on
 * disk as well as at the return value, so a refused or failed write is also checked for traces it
 * may have left.
 */
#include "platform/base/files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "platform/base/atomic_file.hpp"
#include "platform/base/error.hpp"

namespace fs = std::filesystem;
using namespace corvane;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/corvane-files-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string dir_;
};

TEST(JoinPath, PutsOneSlashBetweenComponents) {
  struct Case {
    const char* name;
    std::string dir, leaf, joined;
  };
  const std::vector<Case> cases = {
      {"plain", "/b/vpc-1", "nat", "/b/vpc-1/nat"},
      {"dir ends in a slash", "/b/vpc-1/", "nat", "/b/vpc-1/nat"},
      {"empty dir", "", "nat", "nat"},
      {"empty name", "/b/rt", "", "/b/rt/"},
  };
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.dir, c.leaf), c.joined) << c.name;
}

TEST_F(FilesTest, WriteFileOnceNeverReplacesWhatIsThere) {
  const std::string path = dir_ + "/nat-a.txt";
  EXPECT_TRUE(writeFileOnce(path, "first"));
  EXPECT_FALSE(writeFileOnce(path, "second"));
  EXPECT_EQ(readFile(path), "first");

  // A dangling link is something there too: nothing is written through it.
  const std::string link = dir_ + "/nat-b.txt";
  fs::create_symlink(dir_ + "/nowhere", link);
  EXPECT_TRUE(existsAt(link));
  EXPECT_FALSE(writeFileOnce(link, "x"));
  // fs::exists follows links, so this looks at the target, while existsAt above has to count the
  // link itself.
  EXPECT_FALSE(fs::exists(dir_ + "/nowhere"));
}

TEST_F(FilesTest, WriteFileOnceIntoAMissingFolderRaisesAndLeavesNothing) {
  const std::string path = dir_ + "/missing/nat-a.txt";
  EXPECT_THROW(writeFileOnce(path, "x"), OSError);
  EXPECT_FALSE(existsAt(path));
}

TEST_F(FilesTest, FolderFilesListsTheRecordFilesInNameOrder) {
  writeFileAtomically(dir_ + "/rtb-b.txt", "b");
  writeFileAtomically(dir_ + "/rtb-a.txt", "a");
  fs::create_directory(dir_ + "/s1");
  writeFileAtomically(dir_ + "/s1/rtb-c.txt", "c");
  // What a writer killed before its rename leaves behind is no record.
  writeFileAtomically(dir_ + "/rtb-d.txt.tmp.Ab12Cd", "partial");
  // Of the five entries in dir_, the subfolder, the temporary name and this dangling link drop
  // out. The two left come back sorted, although b was written first.
  fs::create_symlink(dir_ + "/nowhere", dir_ + "/rtb-e.txt");
  EXPECT_EQ(folderFiles(dir_), (std::vector<std::string>{dir_ + "/rtb-a.txt", dir_ + "/rtb-b.txt"}));
}

TEST_F(FilesTest, FolderFilesOfAMissingFolderNamesIt) {
  try {
    folderFiles(dir_ + "/rt");
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(std::string(e.what()), "cannot read the folder " + dir_ + "/rt: No such file or directory");
  }
}

}  // namespace
