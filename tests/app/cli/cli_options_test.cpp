/*
 * Tests the command line at three levels: parseCommandLine in-process with string streams,
 * splitNatGwTag and applyRunSettings called directly, and the built program run as a child
 * process. The in-process parses go through parse, which turns a ProcessExit into a status beside
 * the captured output, so accepted and rejected lines are checked alike. Expected help and full
 * usage come from one golden file, and a width of 80 columns is set wherever that text is
 * compared. The settings tests write process-wide state, so their fixture calls resetProcessState
 * after each one.
 */
#include "app/cli_options.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

#include "core/Globals.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "run_process.hpp"

namespace corvane::app {
namespace {

const std::string kProgram = CORVANE_BINARY_DIR "/src/app/corvane";

// A golden file that cannot be opened gives an empty string, so the fault shows up as a failed
// comparison of the help text and not as a read error.
std::string goldenHelp() {
  std::ifstream in(CORVANE_SOURCE_DIR "/tests/app/cli/corvane_help.golden");
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The usage line of the full table: the help up to its first blank line.
std::string fullUsage() {
  const std::string help = goldenHelp();
  // The + 1 keeps the newline that ends the usage, because the error line follows it directly in
  // the expected text.
  return help.substr(0, help.find("\n\n") + 1);
}

// Written out here because the golden file holds only the full table's help. It is compared
// character by character, so the line breaks and the indentation of the continuation lines count.
const char* const kArgfileUsage =
    "usage: corvane [--yaml_file YAML_FILE]\n"
    "               [--cmdcnt CMDCNT | --revert | --cleanup | --s3_download_only]\n"
    "               [--dry_run] [--clear_s3]\n"
    "               [--gateway_size_table GATEWAY_SIZE_TABLE] [--vpcs VPCS]\n";

// The five options the single-VPC flow insists on, with valid values. DefaultsHold passes them
// alone, so adding an option with a default here would spoil that test.
const std::vector<std::string> kRequired = {
    "--controller-ip", "10.1.1.1", "--controller-user", "admin",
    "--profile",       "prod",     "--region",          "us-east-1",
    "--vpc",           "vpc-1"};

// The words under test come first and the required ones after them, so that a rejection is due to
// the former and not to a missing required option.
std::vector<std::string> withRequired(std::vector<std::string> words) {
  words.insert(words.end(), kRequired.begin(), kRequired.end());
  return words;
}

// Holds one of two outcomes: a command line with status -1, or no command line and the status the
// parser wanted to exit with. The captured text is filled in for both.
struct Parsed {
  std::optional<CommandLine> commandLine;
  int status = -1;  // -1: the parse returned
  std::string out;
  std::string err;
};

// Only ProcessExit is caught; any other exception escapes and fails the test. The streams are read
// after the try block so that text written before an exit is kept. The fixed width makes line
// wrapping independent of the terminal.
Parsed parse(const std::vector<std::string>& words) {
  std::ostringstream out, err;
  Parsed p;
  try {
    p.commandLine = parseCommandLine(words, {.out = &out, .err = &err, .columns = 80});
  } catch (const ProcessExit& e) {
    p.status = e.status;
  }
  p.out = out.str();
  p.err = err.str();
  return p;
}

// Help wins wherever it stands, in both modes: asking for help never starts
// a run.
TEST(CorvaneHelp, PrintsTheHelpOfBothTablesAndEndsWithStatus0) {
  // The first list names its type so that the bare lists after it convert to it. The cases show
  // help winning over missing required options, over options of either table, and over an unknown
  // option (--bogus).
  for (const auto& words : {std::vector<std::string>{"-h"},
                            {"--vpc", "v", "--help"},
                            {"--yaml_file", "f.yaml", "--help"},
                            {"-h", "--yaml_file", "f.yaml", "--dry_run"},
                            {"--yaml_file", "f.yaml", "--controller-ip", "1.2.3.4", "-h"},
                            {"--yaml_file=f.yaml", "--bogus", "-h"}}) {
    const Parsed p = parse(words);
    EXPECT_EQ(p.status, 0) << words.back();
    EXPECT_EQ(p.out, goldenHelp());
    EXPECT_EQ(p.err, "");
  }
}

struct RejectCase {
  // Becomes the last part of the test's name, for which GoogleTest accepts only unique names made
  // of letters, digits and underscores.
  const char* name;
  std::vector<std::string> words;
  bool firstTableUsage;  // the usage of the first table rather than of the full one
  // The text after "corvane: error: ", without the final newline.
  std::string message;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in failure reports
// in place of the raw bytes of the struct.
void PrintTo(const RejectCase& c, std::ostream* os) { *os << c.name; }

class CorvaneRejects : public ::testing::TestWithParam<RejectCase> {};

// Standard error is compared whole, not searched. That is what lets the mistyped password cases
// prove that the value is left out: any extra word in the message fails the test.
TEST_P(CorvaneRejects, WithUsageAndStatus2BeforeAnythingRuns) {
  const Parsed p = parse(GetParam().words);
  EXPECT_EQ(p.status, 2);
  EXPECT_EQ(p.out, "");
  EXPECT_EQ(p.err, (GetParam().firstTableUsage ? std::string(kArgfileUsage) : fullUsage()) +
                       "corvane: error: " + GetParam().message + "\n");
}

// Together with the help test, the cases fix an order of checks. Errors of the first table come
// first and beat even --help, as with "-h --cmdcnt many"; help comes next; errors of the second
// table, unknown words and missing required options come last. The usage printed follows the same
// split: CmdcntWithS3DownloadOnlyInSingleVpcFlow supplies all the required options and still gets
// the short usage, because the conflict lies in the first table. A new case must set
// firstTableUsage by the table that rejects it, not by the mode.
INSTANTIATE_TEST_SUITE_P(
    Cases, CorvaneRejects,
    ::testing::Values(
        RejectCase{"RequiredOptionsOfTheSingleVpcFlow",
                   {},
                   false,
                   "the following arguments are required: --controller-ip, --controller-user, "
                   "--profile, --region, --vpc"},
        // An empty file name never falls through to the single-VPC flow.
        RejectCase{"EmptyYamlFileAttached",
                   {"--yaml_file="},
                   true,
                   "argument --yaml_file: expected a file name, got ''"},
        RejectCase{"EmptyYamlFileWithTheSingleVpcOptions",
                   withRequired({"--yaml_file", "", "--controller-password", "pw"}), true,
                   "argument --yaml_file: expected a file name, got ''"},
        RejectCase{"EmptyYamlFileEvenWithHelp",
                   {"--yaml_file=", "--help"},
                   true,
                   "argument --yaml_file: expected a file name, got ''"},
        RejectCase{"RevertWithCleanupInConfigurationMode",
                   {"--yaml_file", "run.yaml", "--revert", "--cleanup"},
                   true,
                   "argument --cleanup: not allowed with argument --revert"},
        RejectCase{"CmdcntWithS3DownloadOnlyInSingleVpcFlow",
                   withRequired({"--cmdcnt", "3", "--s3_download_only"}), true,
                   "argument --s3_download_only: not allowed with argument --cmdcnt"},
        RejectCase{"FirstTableErrorEvenWithHelp",
                   {"-h", "--cmdcnt", "many"},
                   true,
                   "argument --cmdcnt: invalid int value: 'many'"},
        RejectCase{"VpcsWithoutValue",
                   {"--yaml_file", "run.yaml", "--vpcs"},
                   true,
                   "argument --vpcs: expected one argument"},
        // A misspelled dry-run option must never start a real run.
        RejectCase{"MisspelledDryRunInConfigurationMode",
                   {"--yaml_file", "run.yaml", "--dry-run"},
                   false,
                   "unrecognized arguments: --dry-run"},
        RejectCase{"PrefixOfDryRunIsNoAbbreviation",
                   {"--yaml_file", "run.yaml", "--dry"},
                   false,
                   "unrecognized arguments: --dry"},
        RejectCase{"StrayWordInConfigurationMode",
                   {"--yaml_file", "run.yaml", "now"},
                   false,
                   "unrecognized arguments: now"},
        RejectCase{"SecondTableOptionWithoutValueInConfigurationMode",
                   {"--yaml_file", "run.yaml", "--controller-ip"},
                   false,
                   "argument --controller-ip: expected one argument"},
        RejectCase{"UnknownOptionInSingleVpcFlow", withRequired({"--greenfeld"}), false,
                   "unrecognized arguments: --greenfeld"},
        // A mistyped password option never shows the password.
        RejectCase{"MistypedPasswordOptionInSingleVpcFlow",
                   withRequired({"--controller-pass", "Secret"}), false,
                   "unrecognized arguments: --controller-pass"},
        RejectCase{"MistypedPasswordOptionInConfigurationMode",
                   {"--yaml_file", "run.yaml", "--controller-pass=Secret", "--password", "S2"},
                   false,
                   "unrecognized arguments: --controller-pass --password"},
        RejectCase{"NatGwTagWithoutColon", withRequired({"--nat-gw-tag", "Name"}), false,
                   "argument --nat-gw-tag: the format should be key:value, got 'Name'"},
        // The controller address and the region become part of URLs: a
        // path, a user or another host never rides along.
        RejectCase{"PathInControllerIp",
                   {"--controller-ip", "10.1.1.1:8443/admin/reset#", "--controller-user", "admin", "--profile",
                    "prod", "--region", "us-east-1", "--vpc", "vpc-1"},
                   false,
                   "argument --controller-ip: not a host name or an IPv4 or [IPv6] address with an optional "
                   ":port: '10.1.1.1:8443/admin/reset#'"},
        RejectCase{"UserInControllerIp",
                   {"--controller-ip", "evil.example@10.1.1.1", "--controller-user", "admin", "--profile", "prod",
                    "--region", "us-east-1", "--vpc", "vpc-1"},
                   false,
                   "argument --controller-ip: not a host name or an IPv4 or [IPv6] address with an optional "
                   ":port: 'evil.example@10.1.1.1'"},
        RejectCase{"HostInRegion",
                   {"--controller-ip", "10.1.1.1", "--controller-user", "admin", "--profile", "prod", "--region",
                    "x@10.1.1.1:8443/", "--vpc", "vpc-1"},
                   false,
                   "argument --region: not a region name (at most 63 lower-case letters, digits and hyphens): "
                   "'x@10.1.1.1:8443/'"}),
    [](const auto& info) { return std::string(info.param.name); });

// --controller-password belongs to the second table: here it is accepted with its value, yet no
// FullOptions result is produced, and the missing required options are no error.
TEST(ConfigurationMode, ReadsTheFirstTableAndIgnoresTheSecond) {
  const Parsed p = parse({"--yaml_file", "run.yaml", "--vpcs", "111:vpc-a,vpc-b", "--dry_run",
                          "--controller-password", "secret", "--vpcs=vpc-c", "--clear_s3",
                          "--gateway_size_table", "sizes.yaml"});
  ASSERT_TRUE(p.commandLine) << p.err;
  const CommandLine& c = *p.commandLine;
  EXPECT_EQ(c.mode, Mode::ConfigurationDriven);
  EXPECT_FALSE(c.args);
  EXPECT_EQ(c.ns.yaml_file, "run.yaml");
  // A repeated --vpcs adds an element and does not replace the earlier one, whether the value is a
  // separate word or attached with "=". Commas are left inside the element at this stage.
  EXPECT_EQ(c.ns.vpcs, (std::vector<std::string>{"111:vpc-a,vpc-b", "vpc-c"}));
  EXPECT_TRUE(c.ns.dry_run);
  EXPECT_TRUE(c.ns.clear_s3);
  EXPECT_EQ(c.ns.gateway_size_table, "sizes.yaml");
  // -1 stands for an option that was not given.
  EXPECT_EQ(c.ns.cmdcnt, -1);
  EXPECT_FALSE(c.ns.revert || c.ns.cleanup || c.ns.s3_download_only);
  // An accepted command line prints nothing on either stream.
  EXPECT_EQ(p.out + p.err, "");
}

// Zero must stay distinct from the default of -1, and "-3" must be taken as the value of --cmdcnt
// although it begins with a hyphen like an option.
TEST(ConfigurationMode, CmdcntKeepsZeroAndNegativeValues) {
  for (const auto& [value, expected] : {std::pair{"0", 0LL}, {"-3", -3LL}, {"12", 12LL}}) {
    const Parsed p = parse({"--yaml_file", "run.yaml", "--cmdcnt", value});
    ASSERT_TRUE(p.commandLine) << p.err;
    EXPECT_EQ(p.commandLine->ns.cmdcnt, expected);
  }
}

TEST(SingleVpcFlow, DefaultsHold) {
  const Parsed p = parse(kRequired);
  ASSERT_TRUE(p.commandLine) << p.err;
  const CommandLine& c = *p.commandLine;
  EXPECT_EQ(c.mode, Mode::SingleVpc);
  // Stops the test here if args is empty, since it is dereferenced next.
  ASSERT_TRUE(c.args);
  const FullOptions& a = *c.args;
  EXPECT_EQ(a.controller_ip, "10.1.1.1");
  EXPECT_EQ(a.controller_user, "admin");
  EXPECT_EQ(a.profile, "prod");
  EXPECT_EQ(a.region, "us-east-1");
  EXPECT_EQ(a.vpc, "vpc-1");
  EXPECT_EQ(a.backupdir, "backups");
  EXPECT_EQ(a.cmdcnt, -1);
  // One check covers ten fields: it fails as soon as one of them is set without its option having
  // been given.
  EXPECT_FALSE(a.controller_password || a.account_name || a.nat_gw_tag || a.transit_gw ||
               a.network_domain || a.spoke_gw_name || a.spoke_gw_size || a.public_subnet ||
               a.ha_public_subnet || a.vpcs);
  EXPECT_FALSE(a.fqdn || a.greenfield || a.hpe || a.replace_nat_gw_only || a.dry_run);
}

// The text values all differ, so a value stored in the wrong field is noticed; the two subnets,
// for instance, are told apart by their number. The tag keeps its second colon because splitting
// it is left to splitNatGwTag.
TEST(SingleVpcFlow, EveryOptionReachesItsField) {
  const Parsed p = parse(withRequired({"--account-name",
                                       "acct",
                                       "--backupdir",
                                       "/var/bk",
                                       "--controller-password=-pw:x",
                                       "--fqdn",
                                       "--greenfield",
                                       "--ha-public-subnet",
                                       "subnet-2",
                                       "--hpe",
                                       "--nat-gw-tag",
                                       "Name:edge:1",
                                       "--network-domain",
                                       "prod-dom",
                                       "--public-subnet",
                                       "subnet-1",
                                       "--spoke-gw-name",
                                       "spoke1",
                                       "--spoke-gw-size",
                                       "c5.large",
                                       "--replace-nat-gw-only",
                                       "--transit-gw",
                                       "transit1",
                                       "--dry_run",
                                       "--cmdcnt",
                                       "2"}));
  ASSERT_TRUE(p.commandLine) << p.err;
  const FullOptions& a = *p.commandLine->args;
  EXPECT_EQ(a.account_name, "acct");
  EXPECT_EQ(a.backupdir, "/var/bk");
  // The value begins with a hyphen, so it is attached with "=" to keep it from looking like an
  // option.
  EXPECT_EQ(a.controller_password, "-pw:x");
  EXPECT_EQ(a.ha_public_subnet, "subnet-2");
  EXPECT_EQ(a.nat_gw_tag, "Name:edge:1");
  EXPECT_EQ(a.network_domain, "prod-dom");
  EXPECT_EQ(a.public_subnet, "subnet-1");
  EXPECT_EQ(a.spoke_gw_name, "spoke1");
  EXPECT_EQ(a.spoke_gw_size, "c5.large");
  EXPECT_EQ(a.transit_gw, "transit1");
  EXPECT_TRUE(a.fqdn && a.greenfield && a.hpe && a.replace_nat_gw_only);
  // The first table is parsed in this flow as well; --dry_run keeps its
  // value for the settings even though the flow does not read it.
  EXPECT_TRUE(p.commandLine->ns.dry_run);
  EXPECT_EQ(p.commandLine->ns.cmdcnt, 2);
}

// One input with the filter expected from it. When key has no value, no filter is expected and the
// value field is not compared.
struct TagCase {
  std::optional<std::string> tag;
  std::optional<std::string> key;  // no value: no filter
  std::string value;
};

// Whatever follows the first colon belongs to the value, so "k:v:w" gives "k" and "v:w". Either
// side may be empty and still make a filter, while an empty tag and an absent one both mean no
// filter.
TEST(NatGwTag, SplitsAtTheFirstColonOnly) {
  const std::vector<TagCase> cases = {
      {"Name:web", "Name", "web"},
      {"k:v:w", "k", "v:w"},
      {":v", "", "v"},
      {"k:", "k", ""},
      {"", std::nullopt, ""},
      {std::nullopt, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto filter = splitNatGwTag(c.tag);
    // After this check a filter implies that c.key has a value, so the dereference below is valid.
    ASSERT_EQ(filter.has_value(), c.key.has_value()) << c.tag.value_or("<none>");
    if (filter) {
      EXPECT_EQ(filter->key, *c.key);
      EXPECT_EQ(filter->value, c.value);
    }
  }
  // Text without a colon is an error, unlike the empty text above.
  EXPECT_THROW(splitNatGwTag(std::string("Name")), ValueError);
}

// The built program, as an operator runs it.
TEST(CorvaneProgram, HelpOnStandardOutputWithStatus0) {
  // COLUMNS=80 matches the width that parse gives the in-process runs, so the same golden text
  // applies.
  const auto r = testing::runProcess(kProgram, {"--help"}, {"COLUMNS=80"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, goldenHelp());
  EXPECT_EQ(r.err, "");
}

// The configuration file is never read: help ends the run first.
TEST(CorvaneProgram, HelpInConfigurationModeRunsNothing) {
  // Opening a configuration file that does not exist ends a run with status 1 and an error on
  // standard output, so status 0 with exactly the help text shows that the run stopped before
  // that.
  const auto r = testing::runProcess(kProgram, {"--yaml_file", "missing.yaml", "--dry_run", "-h"},
                                     {"COLUMNS=80"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, goldenHelp());
  EXPECT_EQ(r.err, "");
}

// Repeats one of the rejected cases above on the real program, to check what parse cannot: the
// exit status of the process and the stream each text ends up on.
TEST(CorvaneProgram, RejectedCommandLineOnStandardErrorWithStatus2) {
  const auto r = testing::runProcess(kProgram, {"--yaml_file", "run.yaml", "--revert", "--cleanup"},
                                     {"COLUMNS=80"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(kArgfileUsage) +
                       "corvane: error: argument --cleanup: not allowed with argument --revert\n");
}

// Both runs get past the command line and fail in the flow itself, hence status 1 and not the 2 of
// a rejected line. The test relies on its surroundings: no run.yaml where the child runs, and
// nothing answering on port 9 of the local host.
TEST(CorvaneProgram, ModesNotBuiltYetStopWithStatus1) {
  const auto config = testing::runProcess(kProgram, {"--yaml_file", "run.yaml", "--dry_run"});
  EXPECT_EQ(config.status, 1);
  // The configuration-driven mode is built: a missing configuration file stops it.
  EXPECT_EQ(config.out, "**Error** cannot read run.yaml: No such file or directory\n");
  // The configuration-driven mode reports its error on standard output; the single-VPC flow below
  // reports on standard error.
  EXPECT_EQ(config.err, "");
  // The single-VPC flow is built: it stops at a controller that does not answer.
  const auto single = testing::runProcess(
      kProgram, {"--controller-ip", "127.0.0.1:9", "--controller-user", "admin",
                 "--controller-password", "pw", "--profile", "prod", "--region", "us-east-1",
                 "--vpc", "vpc-1"});
  EXPECT_EQ(single.status, 1);
  // Searches for the part that matters instead of comparing the whole text. It also shows that the
  // port given with --controller-ip ends up in the request's URL.
  EXPECT_NE(single.err.find("POST https://127.0.0.1:9/v1/api: could not connect"),
            std::string::npos)
      << single.err;
}

}  // namespace
}  // namespace corvane::app

namespace corvane::app {
namespace {

// applyRunSettings writes to static members that outlive a test. TearDown runs even after a failed
// assertion, so the reset does not depend on the test reaching its end.
class RunSettings : public ::testing::Test {
 protected:
  void TearDown() override { resetProcessState(); }
};

// Uses 0 for cmdcnt because it differs from the default of -1 but would be lost if the code tested
// it as a truth value.
TEST_F(RunSettings, DryRunAndCmdcntReachTheProcessWideSettings) {
  ArgfileOptions ns;
  ns.dry_run = true;
  ns.cmdcnt = 0;
  applyRunSettings(ns);
  EXPECT_TRUE(core::Globals::dry_run);
  EXPECT_EQ(core::Globals::cmdcnt, 0);

  // Default options must overwrite both settings, so that nothing from the earlier call lingers.
  applyRunSettings(ArgfileOptions{});
  EXPECT_FALSE(core::Globals::dry_run);
  EXPECT_EQ(core::Globals::cmdcnt, -1);
}

// The parsed count is wider than the int that holds the setting. Plain narrowing to 32 bits would
// turn 5000000000 into 705032704, a much smaller limit; the expected result is the largest int
// instead.
TEST_F(RunSettings, CmdcntOutsideTheSettingsRangeKeepsItsMeaning) {
  ArgfileOptions ns;
  ns.cmdcnt = 5'000'000'000LL;
  applyRunSettings(ns);
  EXPECT_EQ(core::Globals::cmdcnt, std::numeric_limits<int>::max());
  ns.cmdcnt = -5'000'000'000LL;
  applyRunSettings(ns);
  // Only the sign is checked here, so the exact negative number stored is left open.
  EXPECT_LT(core::Globals::cmdcnt, 0);
}

}  // namespace
}  // namespace corvane::app
