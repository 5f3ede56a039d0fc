// Dispatch of the configuration-driven mode to the handler of the mode id:
// which operations run, in which order, with which settings, and the status
// the run ends with.
#include <climits>
#include <filesystem>

#include <gmock/gmock.h>

#include "app/config_mode.hpp"
#include "app/dispatch/dispatch_fixture.hpp"
#include "commands/memento.hpp"
#include "commands/ulvesta.hpp"
#include "core/Globals.hpp"
#include "core/config.hpp"
#include "platform/base/error.hpp"
#include "platform/log/logging.hpp"

namespace corvane::app::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Each case runs the mode afresh and compares the noted operations as well as the settings that
// each of them saw, so a flag that is set too late for the first operation is caught.
TEST_F(DispatchTest, OptionsChooseTheOperationsInOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> operations;
    bool dryRun;
    // -1 is the count the handler sees when --cmdcnt is not given, which keeps it apart from an
    // explicit 0.
    int cmdcnt;
  };
  // The order of the options does not matter: --s3_download_only before --clear_s3 still clears
  // first. Clearing comes in addition to the main operation, so --clear_s3 alone gives clear_s3
  // and then execute. 99999999999 does not fit an int and becomes INT_MAX, its negative INT_MIN.
  const Case cases[] = {
      {"default", {}, {"execute"}, false, -1},
      {"revert", {"--revert"}, {"revert"}, false, -1},
      {"cleanup", {"--cleanup"}, {"cleanup"}, false, -1},
      {"download", {"--s3_download_only"}, {"s3_download"}, false, -1},
      {"clear then execute", {"--clear_s3"}, {"clear_s3", "execute"}, false, -1},
      {"clear then revert", {"--clear_s3", "--revert"}, {"clear_s3", "revert"}, false, -1},
      {"clear then download", {"--s3_download_only", "--clear_s3"}, {"clear_s3", "s3_download"}, false, -1},
      {"cleanup, dry run", {"--cleanup", "--dry_run"}, {"cleanup"}, true, -1},
      {"count 0 executes", {"--cmdcnt", "0"}, {"execute"}, false, 0},
      {"count 3, dry run", {"--dry_run", "--cmdcnt", "3"}, {"execute"}, true, 3},
      // Counts beyond the range of the setting keep their meaning.
      {"huge count", {"--cmdcnt", "99999999999"}, {"execute"}, false, INT_MAX},
      {"huge negative count", {"--cmdcnt", "-99999999999"}, {"execute"}, false, INT_MIN},
  };
  write("run.yaml", kProbeYaml);
  const Json asLoaded = core::config::load_from_yaml("run.yaml");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, dry_run and cmdcnt of one case would carry over to the next, and the calls
    // would pile up.
    freshProcess();
    std::vector<std::string> words = {"--yaml_file", "run.yaml"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(run(words), 0);
    EXPECT_THAT(operations(), ElementsAreArray(c.operations));
    for (const Call& call : calls()) {
      // The handler gets the configuration as the loader returns it, with nothing added by the
      // options.
      EXPECT_EQ(call.config, asLoaded);
      EXPECT_EQ(call.dryRun, c.dryRun);
      EXPECT_EQ(call.cmdcnt, c.cmdcnt);
      EXPECT_TRUE(call.mainLogPlaced);
    }
    EXPECT_EQ(out_.str(), "");
  }
}

TEST_F(DispatchTest, BannerGoesToConsoleAndMainLogBeforeTheOperation) {
  write("run.yaml", kProbeYaml);
  // The hook logs one line of its own, so its place after the banner shows that the banner was
  // written first.
  onCall() = [](const std::string& op, const Json&) {
    log::getLogger("corvane.commands.probemode").info("- probe " + op);
  };
  const std::vector<std::string> words = {"--yaml_file", "run.yaml", "--revert"};
  ASSERT_EQ(run(words), 0);

  const std::string bannerText = banner("corvane --yaml_file run.yaml --revert");
  EXPECT_EQ(console(), bannerText + "- probe revert\n");
  std::string logged;
  std::istringstream lines(bannerText + "- probe revert\n");
  // In the file each line carries the time stamp, the empty ones of the banner included, while the
  // console shows the bare text. The fixed clock makes the stamp the same for every line. getline
  // yields no extra empty line after the last newline.
  for (std::string line; std::getline(lines, line);) logged += std::string(testing::kStamp) + " " + line + "\n";
  EXPECT_EQ(testing::slurp("out/log/corvane.log"), logged);
}

TEST_F(DispatchTest, StatusIs40AfterAnErrorRecordAndTheOperationStillCompletes) {
  write("run.yaml", kProbeYaml);
  bool finished = false;
  // The flag is set after the error record, so it stays false if logging an error were to cut the
  // operation short.
  onCall() = [&](const std::string&, const Json&) {
    log::getLogger("corvane.commands.probemode").error("**Error** something failed");
    log::getLogger("corvane.commands.probemode").info("carrying on");
    finished = true;
  };
  EXPECT_EQ(run({"--yaml_file", "run.yaml"}), 40);
  EXPECT_TRUE(finished);

  // A new process state is needed here, or the error record of the first run could still decide
  // the status of the second.
  freshProcess();
  // Replacing the hook also shows the boundary: a warning leaves the status at 0, only the error
  // above gave 40.
  onCall() = [](const std::string&, const Json&) {
    log::getLogger("corvane.commands.probemode").warning("only a warning");
  };
  EXPECT_EQ(run({"--yaml_file", "run.yaml"}), 0);
}

TEST_F(DispatchTest, HandlerThatEndsTheProcessEndsTheRunWithItsStatus) {
  write("run.yaml", kProbeYaml);
  // clear_s3 is the first of two operations, so the throw happens while execute is still to come.
  // The status 1 is the one carried by the exception.
  onCall() = [](const std::string&, const Json&) { throw ProcessExit{1}; };
  EXPECT_EQ(run({"--yaml_file", "run.yaml", "--clear_s3"}), 1);
  EXPECT_THAT(operations(), ElementsAre("clear_s3")) << "no operation after a fatal stop";
}

TEST_F(DispatchTest, LoggedCommandLineMasksThePassword) {
  write("run.yaml", kProbeYaml);
  // The password is given in both forms, as a word of its own and after '='. The first one
  // contains a space, so masking only up to the space would show in the comparison.
  const std::vector<std::string> words = {
      "--yaml_file", "run.yaml", "--controller-password", "pa55 word", "--controller-ip", "10.0.0.1",
      "--controller-password=s3cr3t", "--dry_run"};
  ASSERT_EQ(run(words), 0);
  const std::string line =
      "corvane --yaml_file run.yaml --controller-password ******** --controller-ip 10.0.0.1 "
      "--controller-password=******** --dry_run";
  EXPECT_EQ(console(), banner(line));
  const std::string mainLog = testing::slurp("out/log/corvane.log");
  // The main log has stamps between its lines, so it is searched for the line instead of compared
  // whole as the console is.
  EXPECT_NE(mainLog.find(line), std::string::npos);
  // Searching for "pa55" alone finds a password that was masked only in part.
  for (const std::string secret : {"pa55", "s3cr3t"}) {
    EXPECT_EQ(console().find(secret), std::string::npos) << secret;
    EXPECT_EQ(mainLog.find(secret), std::string::npos) << secret;
  }
  EXPECT_TRUE(calls().at(0).dryRun) << "options of the single-VPC flow change nothing";
}

TEST_F(DispatchTest, StartUpRegistersTheProgramsClasses) {
  write("run.yaml", kProbeYaml);
  // Set-up leaves this map empty, which proves that the entry found after the run was registered
  // by the start-up itself.
  ASSERT_TRUE(commands::Memento::class_map().empty());
  ASSERT_EQ(run({"--yaml_file", "run.yaml"}), 0);
  EXPECT_EQ(commands::Memento::class_map().count("SaveStateMemento"), 1u);
  EXPECT_EQ(commands::BaseCaseHandler::map().count("probemode"), 1u) << "registered ones are kept";
}

// Has execute and no other operation of its own, for the case of an option that asks for one the
// handler lacks.
struct ExecuteOnly : commands::BaseCaseHandler {
  static constexpr const char* kModule = "tests.dispatch.executeonly";
  static constexpr const char* kClassName = "Manager";
  static void execute(const Json&) {}
};

TEST_F(DispatchTest, OperationTheHandlerLacksEndsWithStatus1) {
  // Registered after set-up, since freshProcess would reset it; it lasts for this test only.
  commands::BaseCaseHandler::register_handler<ExecuteOnly>();
  write("run.yaml", "id: executeonly\nlog_output_path: out\n");
  EXPECT_EQ(run({"--yaml_file", "run.yaml", "--cleanup"}), 1);
  // The lack is noticed after the banner has been logged, so the console shows both, in this
  // order.
  EXPECT_EQ(console(), banner("corvane --yaml_file run.yaml --cleanup") +
                           "**Error** The handler of mode 'executeonly' has no cleanup operation\n");
}

TEST(LoggedCommandLine, WordsAsGivenButPasswordValues) {
  struct Case {
    std::vector<std::string> words;
    const char* line;
  };
  // The word after --controller-password is masked even when it looks like an option, as --revert
  // does in the third case. In the other form everything after the first '=' goes, so x=y leaves
  // no trace. --controller-passwordx is a different word and stays, and an option at the very end
  // has no value to mask.
  const Case cases[] = {
      {{"--yaml_file", "run.yaml", "--revert"}, "corvane --yaml_file run.yaml --revert"},
      {{"--yaml_file", "a b.yaml", "--vpcs", "1:vpc-1,vpc-2"}, "corvane --yaml_file a b.yaml --vpcs 1:vpc-1,vpc-2"},
      {{"--controller-password", "--revert"}, "corvane --controller-password ********"},
      {{"--controller-password="}, "corvane --controller-password=********"},
      {{"--controller-password=x=y", "--controller-passwordx"}, "corvane --controller-password=******** --controller-passwordx"},
      {{"--yaml_file", "r.yaml", "--controller-password"}, "corvane --yaml_file r.yaml --controller-password"},
  };
  for (const Case& c : cases) EXPECT_EQ(loggedCommandLine(c.words), c.line);
}

}  // namespace
}  // namespace corvane::app::test
