/*
 * Checks an option parser by running word lists through one shared option table and comparing all
 * that can be observed: the stored values, both output streams and the exit status. The run helper
 * copies the parser, points its console at string streams and turns a ProcessExit exception into a
 * status, so an error or a help request does not end the test program. Accepted and rejected
 * inputs are tables of parameterized cases, while layout, parent options and definition errors
 * have tests of their own. The expected usage and help texts depend on the table and on the width,
 * so a new option in the table changes them too.
 */
#include "platform/cli/argument_parser.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/base/error.hpp"

namespace corvane::cli {
namespace {

// Usage of the toolParser table at 80 columns, which each rejected parse must print before its
// error line. The continuation line is indented by 12, the length of "usage: tool ", and the
// exclusive group stays together in one pair of brackets.
const char* const kUsage80 =
    "usage: tool [-h] [--name NAME] [--count COUNT] [--verbose] [--tag TAG]\n"
    "            [--limit LIMIT | --revert | --cleanup] --region REGION\n";

// A small table with every kind of option, an exclusive group and a
// required option.
ArgumentParser toolParser(const std::string& prog = "tool") {
  ArgumentParser p(prog, "Moves things around.");
  p.add({.names = {"--name"}, .help = "Name of the thing"});
  p.add({.names = {"--count"}, .kind = Kind::Integer, .defaultValue = 3LL, .help = "How many"});
  p.add({.names = {"--verbose"}, .kind = Kind::Flag, .help = "Say more"});
  p.add({.names = {"--tag"}, .kind = Kind::TextList, .help = "A tag; give it again for more"});
  // An option joins the group by passing this handle to add; options added without it can be
  // combined freely.
  auto group = p.addExclusiveGroup();
  p.add({.names = {"--limit"}, .kind = Kind::Integer, .defaultValue = -1LL}, group);
  p.add({.names = {"--revert"}, .kind = Kind::Flag}, group);
  p.add({.names = {"--cleanup"}, .kind = Kind::Flag}, group);
  p.add({.names = {"--region"}, .required = true, .help = "Region"});
  return p;
}

// Every value of a parse in one line, destinations in alphabetical order.
std::string describe(const ParsedArgs& a) {
  std::ostringstream s;
  s << "cleanup=" << a.flag("cleanup") << " count=" << a.integer("count").value_or(999)
    << " limit=" << a.integer("limit").value_or(999)
    << " name=" << a.text("name").value_or("<none>")
    << " region=" << a.text("region").value_or("<none>") << " revert=" << a.flag("revert")
    << " tag=";
  // An absent list is not the same as an empty one. The brackets keep two items, [a][b], apart
  // from a single item "ab".
  if (auto tags = a.texts("tag")) {
    for (const auto& t : *tags) s << "[" << t << "]";
  } else {
    s << "<none>";
  }
  s << " verbose=" << a.flag("verbose");
  return s.str();
}

// What one parse left behind. values is filled only when the parse returned, and rest only when a
// tolerant parse returned.
struct Captured {
  int status = -1;  // -1: the parse returned
  std::string out;
  std::string err;
  std::string values;
  std::vector<std::string> rest;
};

Captured run(const ArgumentParser& base, const std::vector<std::string>& words, bool tolerant,
             int columns = 80) {
  // The console is set on a copy, because base is const.
  ArgumentParser p = base;
  std::ostringstream out, err;
  p.setConsole({.out = &out, .err = &err, .columns = columns});
  Captured c;
  try {
    if (tolerant) {
      KnownArgs known = p.parseKnown(words);
      c.values = describe(known.values);
      c.rest = known.rest;
    } else {
      c.values = describe(p.parse(words));
    }
  } catch (const ProcessExit& e) {
    c.status = e.status;
  }
  // Reading the streams after the try block picks up what was written before a ProcessExit as
  // well.
  c.out = out.str();
  c.err = err.str();
  return c;
}

struct AcceptCase {
  const char* name;
  std::vector<std::string> words;
  std::string values;
};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const AcceptCase& c, std::ostream* os) { *os << c.name; }

class Accepts : public ::testing::TestWithParam<AcceptCase> {};

// An accepted parse must also be silent on both streams. Comparing the whole value line catches an
// option that disturbs a destination other than its own.
TEST_P(Accepts, StoresEachValueUnderItsDestination) {
  const Captured c = run(toolParser(), GetParam().words, false);
  EXPECT_EQ(c.status, -1) << c.err;
  EXPECT_EQ(c.values, GetParam().values);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(c.err, "");
}

// The lambda at the end makes the case name part of the test name, so it has to be unique and hold
// only letters, digits or underscores. Two cases pin when a word with a leading hyphen is still a
// value: -7 because it is a number, and "-v w" because it contains a blank.
INSTANTIATE_TEST_SUITE_P(
    Cases, Accepts,
    ::testing::Values(
        AcceptCase{"DefaultsWhenAbsent",
                   {"--region", "r"},
                   "cleanup=0 count=3 limit=-1 name=<none> region=r revert=0 tag=<none> verbose=0"},
        AcceptCase{
            "ValueAfterOrAttachedRepeatedFlagAndList",
            {"--region", "r", "--count=-4", "--tag", "a", "--tag=b", "--verbose", "--verbose"},
            "cleanup=0 count=-4 limit=-1 name=<none> region=r revert=0 tag=[a][b] verbose=1"},
        AcceptCase{"NegativeNumberIsAValue",
                   {"--limit", "-7", "--region", "r"},
                   "cleanup=0 count=3 limit=-7 name=<none> region=r revert=0 tag=<none> verbose=0"},
        AcceptCase{"IntegerWithSignAndBlanks",
                   {"--count", " +7 ", "--region", "r"},
                   "cleanup=0 count=7 limit=-1 name=<none> region=r revert=0 tag=<none> verbose=0"},
        AcceptCase{"EmptyAttachedValue",
                   {"--region", "r", "--name="},
                   "cleanup=0 count=3 limit=-1 name= region=r revert=0 tag=<none> verbose=0"},
        AcceptCase{"HyphenWordWithBlankIsAValue",
                   {"--region", "r", "--name", "-v w"},
                   "cleanup=0 count=3 limit=-1 name=-v w region=r revert=0 tag=<none> verbose=0"},
        AcceptCase{"LastOfATwiceGivenValueWins",
                   {"--region", "a", "--region", "b"},
                   "cleanup=0 count=3 limit=-1 name=<none> region=b revert=0 tag=<none> verbose=0"},
        AcceptCase{"OneOptionOfTheGroup",
                   {"--region", "r", "--limit", "0"},
                   "cleanup=0 count=3 limit=0 name=<none> region=r revert=0 tag=<none> verbose=0"}),
    [](const auto& info) { return std::string(info.param.name); });

struct RejectCase {
  const char* name;
  std::vector<std::string> words;
  std::string message;  // the last line of the error stream
};
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class Rejects : public ::testing::TestWithParam<RejectCase> {};

// A rejection has one fixed form: usage first, then one line with the program name and the
// message, all on the error stream, with status 2. Comparing the full text also shows that only
// the first error is reported.
TEST_P(Rejects, WritesUsageAndErrorAndEndsWithStatus2) {
  const Captured c = run(toolParser(), GetParam().words, false);
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.err, std::string(kUsage80) + "tool: error: " + GetParam().message + "\n");
  EXPECT_EQ(c.out, "");
}

// 99999999999999999999 has twenty digits and exceeds the largest signed 64-bit number,
// 9223372036854775807, so it must be refused and not wrapped. Of two exclusive options, the one
// given later is blamed and the earlier one is named as the reason. Among the unknown words,
// "extra" is shown because it stands before the first unknown option, while "x", "y" and "pw"
// follow one and are left out; "--bogus=1" is cut at the equals sign.
INSTANTIATE_TEST_SUITE_P(
    Cases, Rejects,
    ::testing::Values(
        RejectCase{"BadInteger",
                   {"--region", "r", "--count", "x"},
                   "argument --count: invalid int value: 'x'"},
        RejectCase{"IntegerWithUnderscore",
                   {"--region", "r", "--count", "1_0"},
                   "argument --count: invalid int value: '1_0'"},
        RejectCase{"IntegerTooLarge",
                   {"--region", "r", "--count", "99999999999999999999"},
                   "argument --count: invalid int value: '99999999999999999999'"},
        RejectCase{"BadValueQuotedWithDoubleQuotes",
                   {"--region", "r", "--count", "it's"},
                   "argument --count: invalid int value: \"it's\""},
        RejectCase{"ExclusiveWithValue",
                   {"--region", "r", "--revert", "--limit", "3"},
                   "argument --limit: not allowed with argument --revert"},
        RejectCase{"ExclusiveFlags",
                   {"--region", "r", "--limit", "3", "--cleanup"},
                   "argument --cleanup: not allowed with argument --limit"},
        // Giving the default value explicitly still counts as giving the option.
        RejectCase{"ExclusiveEvenWithTheDefaultValue",
                   {"--limit", "-1", "--revert", "--region", "r"},
                   "argument --revert: not allowed with argument --limit"},
        RejectCase{
            "RequiredMissing", {"--name", "n"}, "the following arguments are required: --region"},
        // An unknown option makes its value a stray word; the required check
        // comes first.
        RejectCase{"PrefixIsNotAnAbbreviation",
                   {"--reg", "r"},
                   "the following arguments are required: --region"},
        RejectCase{
            "MisspelledOption", {"--region", "r", "--verbos"}, "unrecognized arguments: --verbos"},
        RejectCase{"UnknownWordsInOrder",
                   {"--region", "r", "extra", "--bogus=1", "-x"},
                   "unrecognized arguments: extra --bogus -x"},
        // What follows an unknown option may be its secret value: only the
        // option names are shown.
        RejectCase{"UnknownOptionsWithoutTheirValues",
                   {"--pass", "Secret", "--region", "r", "--token=abc", "x", "y", "-p", "pw"},
                   "unrecognized arguments: --pass --token -p"},
        RejectCase{"DoubleDashEndsOptions",
                   {"--region", "r", "--", "--verbose"},
                   "unrecognized arguments: -- --verbose"},
        RejectCase{"MissingValueAtEnd", {"--region"}, "argument --region: expected one argument"},
        RejectCase{"OptionWhereValueExpected",
                   {"--region", "r", "--name", "-v"},
                   "argument --name: expected one argument"},
        RejectCase{"FlagWithValue",
                   {"--region", "r", "--verbose=yes"},
                   "argument --verbose: ignored explicit argument 'yes'"},
        RejectCase{"HelpWithUnknownShortFlagAttached",
                   {"--region", "r", "-hx"},
                   "argument -h/--help: ignored explicit argument 'x'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike the strict parse's error message, rest keeps the words whole, so "--x=1" retains its
// value and could be handed to another parser. The known options between them are still stored.
TEST(ParseKnown, SetsAsideWhatItDoesNotKnowInOrder) {
  const Captured c =
      run(toolParser(), {"--other", "v", "--region", "r", "word", "--x=1", "--verbose"}, true);
  EXPECT_EQ(c.status, -1) << c.err;
  EXPECT_EQ(c.values,
            "cleanup=0 count=3 limit=-1 name=<none> region=r revert=0 tag=<none> verbose=1");
  EXPECT_EQ(c.rest, (std::vector<std::string>{"--other", "v", "word", "--x=1"}));
}

// The parser cannot know whether --other takes a value, so it does not swallow the next word:
// --count is still read as an option and its value is checked.
TEST(ParseKnown, StillRejectsBadValuesOfKnownOptions) {
  const Captured c = run(toolParser(), {"--other", "--count", "z", "--region", "r"}, true);
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.err,
            std::string(kUsage80) + "tool: error: argument --count: invalid int value: 'z'\n");
}

TEST(ParseKnown, RulesCanIgnoreHelpAndRequiredOptions) {
  ArgumentParser p = toolParser();
  std::ostringstream out, err;
  p.setConsole({.out = &out, .err = &err, .columns = 80});
  // With actOnHelp off, -h is consumed without effect; it is still a known option and therefore
  // does not turn up in rest. With checkRequired off, the missing region just reads as an empty
  // optional.
  const KnownArgs known = p.parseKnown({"-h", "odd"}, {.actOnHelp = false, .checkRequired = false});
  EXPECT_EQ(known.rest, std::vector<std::string>{"odd"});
  EXPECT_FALSE(known.values.text("region"));
  EXPECT_EQ(out.str() + err.str(), "");
}

// Help at 80 columns. The longest entry, "--region REGION", has 15 characters; with two blanks on
// each side the help texts start after 19 characters. An option without a help text ends its line
// right after the name, with no trailing blanks.
const char* const kHelp80 =
    "usage: tool [-h] [--name NAME] [--count COUNT] [--verbose] [--tag TAG]\n"
    "            [--limit LIMIT | --revert | --cleanup] --region REGION\n"
    "\n"
    "Moves things around.\n"
    "\n"
    "options:\n"
    "  -h, --help       show this help message and exit\n"
    "  --name NAME      Name of the thing\n"
    "  --count COUNT    How many\n"
    "  --verbose        Say more\n"
    "  --tag TAG        A tag; give it again for more\n"
    "  --limit LIMIT\n"
    "  --revert\n"
    "  --cleanup\n"
    "  --region REGION  Region\n";

TEST(Help, WritesHelpToOutputAndEndsWithStatus0EvenWithoutRequiredOptions) {
  // The last list has an unknown option after -h and no --region. Help ends the parse at once, so
  // neither is reported.
  for (const auto& words :
       {std::vector<std::string>{"-h"}, {"--help"}, {"--name", "n", "-h", "--bogus"}}) {
    const Captured c = run(toolParser(), words, false);
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, kHelp80);
    EXPECT_EQ(c.err, "");
  }
}

// Words are handled from left to right: the bad count ends the parse before -h is reached.
TEST(Help, ErrorBeforeTheHelpOptionWins) {
  const Captured c = run(toolParser(), {"--count", "x", "-h"}, false);
  EXPECT_EQ(c.status, 2);
  EXPECT_EQ(c.out, "");
}

// At 40 columns the help texts start after 18 characters. "--count COUNT" needs 2 + 13 + 2 = 17
// and keeps its text beside it, but "--region REGION" needs 19, so its text moves to the next
// line. The exclusive group is not split even though its usage line is then 50 characters long.
TEST(Help, WrapsUsageAndHelpToANarrowTerminal) {
  const Captured c = run(toolParser(), {"-h"}, false, 40);
  EXPECT_EQ(c.out,
            "usage: tool [-h] [--name NAME]\n"
            "            [--count COUNT]\n"
            "            [--verbose] [--tag TAG]\n"
            "            [--limit LIMIT | --revert | --cleanup]\n"
            "            --region REGION\n"
            "\n"
            "Moves things around.\n"
            "\n"
            "options:\n"
            "  -h, --help      show this help\n"
            "                  message and exit\n"
            "  --name NAME     Name of the thing\n"
            "  --count COUNT   How many\n"
            "  --verbose       Say more\n"
            "  --tag TAG       A tag; give it again\n"
            "                  for more\n"
            "  --limit LIMIT\n"
            "  --revert\n"
            "  --cleanup\n"
            "  --region REGION\n"
            "                  Region\n");
}

// "usage: " and the 34-character name take 41 of the 50 columns. Aligning the options after the
// name would leave almost no room, so they go on lines of their own, indented by 7, the length of
// "usage: ". In the help text "exit" would end exactly at column 50 and still wraps, which shows
// that the layout keeps a margin at the right.
TEST(Help, LongProgramNameStandsAloneOnTheFirstUsageLine) {
  const Captured c = run(toolParser("a-very-long-program-name-for-tests"), {"-h"}, false, 50);
  EXPECT_EQ(c.out,
            "usage: a-very-long-program-name-for-tests\n"
            "       [-h] [--name NAME] [--count COUNT]\n"
            "       [--verbose] [--tag TAG]\n"
            "       [--limit LIMIT | --revert | --cleanup]\n"
            "       --region REGION\n"
            "\n"
            "Moves things around.\n"
            "\n"
            "options:\n"
            "  -h, --help       show this help message and\n"
            "                   exit\n"
            "  --name NAME      Name of the thing\n"
            "  --count COUNT    How many\n"
            "  --verbose        Say more\n"
            "  --tag TAG        A tag; give it again for more\n"
            "  --limit LIMIT\n"
            "  --revert\n"
            "  --cleanup\n"
            "  --region REGION  Region\n");
}

TEST(Parents, ChildTakesParentOptionsAfterItsHelpWithTheGroup) {
  // The last argument leaves out the parent's help option. The child has one of its own, and a
  // name may be defined only once.
  ArgumentParser parent("tool", std::nullopt, false);
  auto group = parent.addExclusiveGroup();
  parent.add({.names = {"--a"}, .kind = Kind::Flag}, group);
  parent.add({.names = {"--b"}, .kind = Kind::Flag}, group);
  ArgumentParser child("tool", "Child");
  // The options come over together with their group, so --a and --b still exclude each other in
  // the child, in its usage as well as in its errors.
  child.addOptionsOf(parent);
  child.add({.names = {"--c"}, .required = true});
  std::ostringstream err;
  child.setConsole({.err = &err, .columns = 80});
  EXPECT_EQ(child.formatUsage(), "usage: tool [-h] [--a | --b] --c C\n");
  EXPECT_THROW(child.parse({"--a", "--b", "--c", "x"}), ProcessExit);
  EXPECT_EQ(err.str(),
            "usage: tool [-h] [--a | --b] --c C\ntool: error: argument --b: not allowed with "
            "argument --a\n");
  // The parent is left as it was: no help option, no required option.
  EXPECT_EQ(parent.formatUsage(), "usage: tool [--a | --b]\n");
}

// The constructor has already added --help, which makes this first add the duplicate. Both
// mistakes lie in the program and not in the user's input, hence logic_error and not a usage
// message with an exit.
TEST(Definition, RejectsANameGivenTwiceAndANameWithoutHyphen) {
  ArgumentParser p("tool");
  EXPECT_THROW(p.add({.names = {"--help"}}), std::logic_error);
  EXPECT_THROW(p.add({.names = {"name"}}), std::logic_error);
}

// A destination that was never set and one that holds another kind raise different errors. Neither
// reads as an empty value, so a misspelled name in the calling code cannot pass for an option that
// was not given.
TEST(ParsedArgs, TypedReadsRefuseUnknownDestinationsAndOtherKinds) {
  ParsedArgs a;
  a.set("n", 3LL);
  EXPECT_EQ(a.integer("n"), 3);
  EXPECT_THROW(a.text("n"), TypeError);
  EXPECT_THROW(a.flag("missing"), KeyError);
}

}  // namespace
}  // namespace corvane::cli
