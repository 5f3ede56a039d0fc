/*
 * Checks line breaking for console text with a table of texts, widths and the exact lines
 * expected, and adds one test for the indented form joined into a single string. The cases pin
 * where a line may break: at blanks, at hyphens between words, and inside a word only where a
 * piece is longer than a whole line.
 */
#include "platform/cli/text_wrap.hpp"

#include <gtest/gtest.h>

namespace corvane::cli {
namespace {

struct WrapCase {
  const char* name;
  std::string text;
  int width;
  std::vector<std::string> lines;
};
void PrintTo(const WrapCase& c, std::ostream* os) { *os << c.name; }

class WrapText : public ::testing::TestWithParam<WrapCase> {};

TEST_P(WrapText, BreaksWhereALineMayBreak) {
  EXPECT_EQ(wrapText(GetParam().text, GetParam().width), GetParam().lines);
}

// LongWordIsCutAfterTheRoomLeft, traced at width 8: "abc-" leaves room for four characters, and
// "defghijklmnop" is too long for any line, so "defg" fills the first line, "hijklmno" the second,
// and the remaining "p" shares the third with "qr".
INSTANTIATE_TEST_SUITE_P(
    Cases, WrapText,
    ::testing::Values(WrapCase{"WordsFillTheLine",
                               "show this help message and exit",
                               20,
                               {"show this help", "message and exit"}},
                      WrapCase{"HyphenatedWordsBreakAfterAHyphen",
                               "A well-known self-contained text wraps here",
                               12,
                               {"A well-known", "self-", "contained", "text wraps", "here"}},
                      WrapCase{"CompoundWordBreaksAtSeveralHyphens",
                               "a  very-long-hyphenated-compound-word",
                               15,
                               {"a very-long-", "hyphenated-", "compound-word"}},
                      WrapCase{"LongWordIsCut",
                               "Supercalifragilisticexpusually word",
                               10,
                               {"Supercalif", "ragilistic", "expusually", "word"}},
                      WrapCase{"LongWordIsCutAfterTheRoomLeft",
                               "abc-defghijklmnop qr",
                               8,
                               {"abc-defg", "hijklmno", "p qr"}},
                      WrapCase{"DashBetweenWordsStandsAlone",
                               "pre--dash--words and --flags here",
                               9,
                               {"pre--dash", "--words", "and", "--flags", "here"}},
                      WrapCase{"LoneHyphenAndShortHyphenatedWordStayWhole",
                               "ab - cd e-f g",
                               4,
                               {"ab -", "cd", "e-f", "g"}},
                      WrapCase{"WhiteSpaceRunsBecomeOneBlank",
                               "tab\tand\n newline   runs",
                               9,
                               {"tab and", "newline", "runs"}},
                      WrapCase{"EmptyTextHasNoLines", "   ", 10, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The indent counts towards the width. "three four" has 10 characters and would fit into 11 by
// itself, but with two blanks in front it needs 12 and is broken.
TEST(FillText, IndentsEveryLine) {
  EXPECT_EQ(fillText("one two three four", 11, "  "), "  one two\n  three\n  four");
}

}  // namespace
}  // namespace corvane::cli
