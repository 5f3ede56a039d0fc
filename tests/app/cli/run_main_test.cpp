/*
 * Runs runMain with bodies that return or throw in different ways and checks the status it gives
 * back, the exact text on the error stream and that the output stream stays empty. Each row of the
 * table at the end becomes a test of its own, named after the row.
 */
#include "app/run_main.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/base/error.hpp"

namespace corvane::app {
namespace {

struct Case {
  const char* name;
  std::function<void()> body;
  int status;
  std::string err;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class RunMain : public ::testing::TestWithParam<Case> {};

TEST_P(RunMain, TurnsHowTheBodyEndsIntoTheExitStatus) {
  std::ostringstream out, err;
  EXPECT_EQ(runMain(GetParam().body, out, err), GetParam().status);
  EXPECT_EQ(err.str(), GetParam().err);
  EXPECT_EQ(out.str(), "");
}

// ProcessExit brings its own status and prints nothing, so 0 and 2 pass through unchanged. The
// other throws here end in status 1 with one line of text; the thrown int 7 is not taken as a
// status.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunMain,
    ::testing::Values(Case{"Returns", [] {}, 0, ""},
                      Case{"OrderlyStop", [] { throw ProcessExit{0}; }, 0, ""},
                      Case{"RejectedCommandLine", [] { throw ProcessExit{2}; }, 2, ""},
                      Case{"ErrorOfTheProgram", [] { throw KeyError("results"); }, 1,
                           "KeyError: 'results'\n"},
                      Case{"PlainError", [] { throw Error("controller refused"); }, 1,
                           "Error: controller refused\n"},
                      Case{"StandardException", [] { throw std::runtime_error("boom"); }, 1,
                           "runtime_error: boom\n"},
                      Case{"AnythingElse", [] { throw 7; }, 1, "Error: unknown failure\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvane::app
