// rollback's --vpc as a careless or hostile hand may give it. A VPC id of
// 60,000 hexadecimal digits was a crash before (the pattern check recursed
// once per character); now a well-formed one is taken and the run refused on
// the missing backups, and an ill-formed one is the usual command-line
// refusal, status 2, each within a second or two.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "hostile/timed_run.hpp"

namespace corvane::hostile {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class HostileRollbackVpc : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvane-hostile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  TimedResult run(const std::string& vpc) {
    return runTimed(rollbackProgram(),
                    {"--backupdir", dir_, "--controller-ip", "127.0.0.1", "--controller-user", "u",
                     "--controller-password", "p", "--profile", "p", "--region", "us-east-1",
                     "--vpc", vpc},
                    {"PATH=/usr/bin:/bin", "HOME=" + dir_}, 20s);
  }

  std::string dir_;
};

TEST_F(HostileRollbackVpc, ALongVpcIdIsCheckedWithoutACrash) {
  const std::string digits(60'000, 'a');
  struct Case {
    const char* name;
    std::string vpc;
    int status;
    std::string errTail;  // the last line of the standard error; DIR: --backupdir
  } cases[] = {
      {"vpc- and 60,000 hex digits", "vpc-" + digits, 1,
       "BackupError: DIR/vpc-" + digits + "/rt is not a folder of route table backups\n"},
      {"60,000 hex digits and one that is not", "vpc-" + digits + "g", 2,
       "rollback: error: argument --vpc: not a VPC id (vpc- and hexadecimal digits): 'vpc-" +
           digits + "g'\n"},
      {"60,000 digits with an upper-case one", "vpc-" + digits + "A", 2,
       "rollback: error: argument --vpc: not a VPC id (vpc- and hexadecimal digits): 'vpc-" +
           digits + "A'\n"},
      {"vpc- alone", "vpc-", 2,
       "rollback: error: argument --vpc: not a VPC id (vpc- and hexadecimal digits): 'vpc-'\n"},
      {"a path through the id", "vpc-1/../../etc", 2,
       "rollback: error: argument --vpc: not a VPC id (vpc- and hexadecimal digits): "
       "'vpc-1/../../etc'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimedResult r = run(c.vpc);
    EXPECT_EQ(r.ending(), "status " + std::to_string(c.status));
    std::string tail = c.errTail;
    if (const auto at = tail.find("DIR"); at != std::string::npos) tail.replace(at, 3, dir_);
    ASSERT_GE(r.err.size(), tail.size());
    EXPECT_EQ(r.err.substr(r.err.size() - tail.size()), tail);
    // A refused command line shows the usage first.
    if (c.status == 2) {
      EXPECT_EQ(r.err.rfind("usage: rollback ", 0), 0u) << r.err.substr(0, 200);
    }
    EXPECT_EQ(r.out, "");
    EXPECT_LT(r.elapsed, 10s);
  }
}

}  // namespace
}  // namespace corvane::hostile
