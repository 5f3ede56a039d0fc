// A process killed while it rewrites memento.json, the only record of live
// changes, must leave the previous file whole for the next run.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include "commands/history.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

using KilledWriterTest = FrameworkTest;

TEST_F(KilledWriterTest, WriterKilledMidWriteLeavesThePreviousMementoFileForTheNextRun) {
  MementoHistory::init(dir);
  MementoHistory::append(StepMemento(1), true);
  const std::string before = slurp(path("memento.json"));

  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The kernel kills this writer with SIGXFSZ once the new file grows past
    // the limit: the new content is half written and never renamed.
    struct rlimit noCore {0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(SIGXFSZ, SIG_DFL);
    struct rlimit small {};
    ::getrlimit(RLIMIT_FSIZE, &small);
    small.rlim_cur = before.size() + 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    MementoHistory::append(StepMemento(Json(std::string(4096, 'x'))), false);
    ::_exit(0);  // not reached when the writer was killed
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed, status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGXFSZ);

  // The old file is untouched; beside it lies only the writer's partial
  // temporary file, never a truncated memento.json.
  EXPECT_EQ(slurp(path("memento.json")), before);
  const std::vector<std::string> entries = listFolder(dir);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0], "memento.json");
  EXPECT_EQ(entries[1].rfind("memento.json.tmp", 0), 0u) << entries[1];
  EXPECT_LT(slurp(path(entries[1])).size(), before.size() + 4096);

  // The next run reads the one recorded step and goes on writing.
  resetProcessState();
  registerAllMementos();
  registerMemento<StepMemento>();
  MementoHistory::init(dir);
  ASSERT_EQ(MementoHistory::history().size(), 1u);
  EXPECT_EQ(MementoHistory::read_last()->toDict()["step"], 1);
  MementoHistory::append(StepMemento(2), false);
  EXPECT_EQ(MementoHistory::history().size(), 2u);
  EXPECT_EQ(Json::parse(slurp(path("memento.json"))).size(), 2u);
}

}  // namespace
}  // namespace corvane::commands::test
