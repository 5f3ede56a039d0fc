/*
 * Checks how the terminal width is taken from the COLUMNS variable and how a parser without a
 * width of its own uses it. The environment belongs to the whole process, so the tests change
 * COLUMNS only under a fixture that saves and restores it.
 */
#include "platform/cli/console.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/cli/argument_parser.hpp"

namespace corvane::cli {
namespace {

// Sets COLUMNS for one test and puts the old value back.
class ColumnsEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    // Copied at once, since a later setenv may invalidate the pointer that getenv returned.
    if (const char* v = std::getenv("COLUMNS")) saved_ = v;
  }
  void TearDown() override {
    if (saved_) {
      setenv("COLUMNS", saved_->c_str(), 1);
    } else {
      unsetenv("COLUMNS");
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(ColumnsEnv, ColumnsVariableGivesTheWidth) {
  setenv("COLUMNS", "100", 1);
  EXPECT_EQ(terminalColumns(), 100);
}

TEST_F(ColumnsEnv, UnusableColumnsVariableFallsBackToTheTerminalOr80) {
  for (const char* bad : {"wide", "0", "-5", "12x"}) {
    setenv("COLUMNS", bad, 1);
    // The fallback depends on where the test's output goes, so exactly 80 can be demanded only
    // when that is not a terminal.
    if (!isatty(STDOUT_FILENO)) {
      EXPECT_EQ(terminalColumns(), 80) << bad;
    } else {
      EXPECT_GT(terminalColumns(), 0) << bad;
    }
  }
}

TEST_F(ColumnsEnv, ParserWithoutAWidthFollowsTheTerminal) {
  ArgumentParser p("tool");
  p.add({.names = {"--alpha-option"}});
  p.add({.names = {"--beta-option"}});
  setenv("COLUMNS", "40", 1);
  EXPECT_EQ(p.formatUsage(),
            "usage: tool [-h]\n"
            "            [--alpha-option ALPHA_OPTION]\n"
            "            [--beta-option BETA_OPTION]\n");
  // The same parser object now gives one line: the width is looked up at each call and not kept
  // from an earlier one.
  setenv("COLUMNS", "200", 1);
  EXPECT_EQ(p.formatUsage(),
            "usage: tool [-h] [--alpha-option ALPHA_OPTION] [--beta-option BETA_OPTION]\n");
}

}  // namespace
}  // namespace corvane::cli
