// history.json and memento.json as a careless or hostile hand may leave them:
// each is refused with its exact error, the records already loaded stay, and
// nothing is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "commands/history.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

// A list holding records holding lists ... `levels` deep.
std::string nestedList(std::size_t levels) {
  // The index decides the kind of a level: an even one opens a list, an odd one an object. The
  // closing loop runs the same indexes backwards, so each bracket meets its own kind. Three levels
  // give [{"k": [1]}], and 0 levels give the bare 1.
  std::string s;
  for (std::size_t i = 0; i < levels; ++i) s += i % 2 ? "{\"k\": " : "[";
  s += "1";
  for (std::size_t i = levels; i-- > 0;) s += i % 2 ? "}" : "]";
  return s;
}

struct HostileFile {
  const char* name;
  std::function<void(const std::string& path)> make;  // puts it at `path`
  std::string error;  // the exact text; "PATH" stands for the file's path
};

std::string withPath(std::string text, const std::string& path) {
  for (auto at = text.find("PATH"); at != std::string::npos; at = text.find("PATH", at))
    text.replace(at, 4, path);
  return text;
}

std::vector<HostileFile> hostileFiles() {
  // 513 is one level past the bound. The 100,000 openings are never closed, so the depth error has
  // to come before any complaint about the missing ends. The large file is 16,777,216 spaces
  // between two brackets: 16,777,218 bytes of valid JSON, refused for its size alone.
  return {
      {"nested 513 levels", [](const std::string& p) { spit(p, nestedList(513)); },
       "invalid JSON in PATH: nested deeper than 512 levels"},
      {"nested 100,000 levels", [](const std::string& p) { spit(p, nestedList(100'000)); },
       "invalid JSON in PATH: nested deeper than 512 levels"},
      {"100,000 openings", [](const std::string& p) { spit(p, std::string(100'000, '[')); },
       "invalid JSON in PATH: nested deeper than 512 levels"},
      {"a folder", [](const std::string& p) { fs::create_directories(p); },
       "cannot read PATH: it is a folder"},
      {"a FIFO (would block)", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "cannot read PATH: it is a FIFO, not a regular file"},
      {"/dev/zero (endless)", [](const std::string& p) { fs::create_symlink("/dev/zero", p); },
       "cannot read PATH: it is a character device, not a regular file"},
      {"larger than 16 MiB",
       [](const std::string& p) { spit(p, "[" + std::string(16 << 20, ' ') + "]"); },
       "cannot read PATH: it is larger than 16 MiB"},
  };
}

using HostileHistoryFiles = FrameworkTest;

TEST_F(HostileHistoryFiles, HistoryJsonIsRefusedWithItsError) {
  // The good record lives in a subfolder, apart from the file the loop keeps replacing, so it can
  // only be lost from memory by a failed init().
  CommandHistory::init(dir + "/ok", "vpc-1", "v2");
  CommandHistory::push(Json{{"id", 0}, {"cmd", "kept"}});
  const Json kept = CommandHistory::history();
  const std::string file = path("history.json");
  for (const HostileFile& c : hostileFiles()) {
    SCOPED_TRACE(c.name);
    // The name must be free before make() runs, since mkfifo() and create_symlink() fail on an
    // existing one. remove_all() also takes away a folder, and removes the link to /dev/zero
    // without following it.
    fs::remove_all(file);
    c.make(file);
    try {
      CommandHistory::init(dir, "vpc-1", "v2");
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), withPath(c.error, file));
    }
    EXPECT_EQ(CommandHistory::history(), kept);
  }
}

TEST_F(HostileHistoryFiles, MementoJsonIsRefusedWithItsError) {
  MementoHistory::init(dir + "/ok");
  MementoHistory::append(StepMemento(1), true);
  const Json kept = MementoHistory::history();
  const std::string file = path("memento.json");
  for (const HostileFile& c : hostileFiles()) {
    SCOPED_TRACE(c.name);
    fs::remove_all(file);
    c.make(file);
    try {
      MementoHistory::init(dir);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), withPath(c.error, file));
    }
    // Compared after each refusal, so a case that drops or replaces the loaded step is named by
    // its trace.
    EXPECT_EQ(MementoHistory::history(), kept);
  }
}

// 512 levels is within the bound: such a record loads, and is saved again
// the same.
TEST_F(HostileHistoryFiles, NestingOf512LevelsLoadsAndSavesBack) {
  // The outer list is the history itself and counts as one level: 1 + 511 = 512. What it holds is
  // a single record, hence the size of 1 below.
  const std::string content = "[" + nestedList(511) + "]";
  spit(path("history.json"), content);
  CommandHistory::init(dir, "vpc-1", "v2");
  ASSERT_EQ(CommandHistory::history().size(), 1u);
  CommandHistory::save_history();
  // Both sides are parsed first, as saving may lay the text out differently.
  EXPECT_EQ(Json::parse(slurp(path("history.json"))), Json::parse(content));
}

}  // namespace
}  // namespace corvane::commands::test
