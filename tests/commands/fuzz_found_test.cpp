// Inputs found by fuzzing, kept as they were found (tests/testdata/fuzz).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "commands/history.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

std::string fuzzInput(const std::string& name) {
  std::ifstream in(CORVANE_SOURCE_DIR "/tests/testdata/fuzz/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using FuzzFoundFiles = FrameworkTest;

// A number too large for any JSON number type made the parser throw an
// out-of-range error that no one caught: the program died with the library's
// message instead of naming the file.
TEST_F(FuzzFoundFiles, NumberTooLargeForAnyTypeIsInvalidJson) {
  const std::string content = fuzzInput("history_number_overflow.json");
  const std::string error =
      ": [json.exception.out_of_range.406] number overflow parsing "
      "'333333333333333333333333333333333333333335e33333333333333333333333333332'";
  spit(path("history.json"), content);
  spit(path("memento.json"), content);
  try {
    CommandHistory::init(dir, "vpc-1", "v2");
    ADD_FAILURE() << "history.json accepted";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.what(), "invalid JSON in " + path("history.json") + error);
  }
  try {
    MementoHistory::init(dir);
    ADD_FAILURE() << "memento.json accepted";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.what(), "invalid JSON in " + path("memento.json") + error);
  }
}

}  // namespace
}  // namespace corvane::commands::test
