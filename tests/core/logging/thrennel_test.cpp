// The process's logging configuration applied as it stands before the
// logging set-up changes it.
#include "core/thrennel.hpp"

#include "core/ravelund.hpp"
#include "core/skellivar.hpp"
#include "logging_fixture.hpp"
#include "platform/base/error.hpp"
#include "platform/log/dict_config.hpp"

using namespace corvane;
using namespace corvane::core;
using corvane::testing::kStamp;
using corvane::testing::slurp;

namespace {

class ThrennelTest : public corvane::testing::FreshLoggingTest {
 protected:
  void apply() {
    registerSkellivar();
    log::dictConfig(thrennel::logging_config());
  }
  // The configuration gives the relative name corvane.log, which lands in dir_ because SetUp made
  // that the working directory.
  std::string mainLog() const { return slurp(dir_ / "corvane.log"); }
};

TEST_F(ThrennelTest, RecordHoldsExactlyTheseEntriesInThisOrder) {
  // The record is compared as dumped text, so the order of its entries counts and any added entry
  // fails the test.
  EXPECT_EQ(thrennel::logging_config().dump(),
            R"({"version":1,"formatters":{"extend":{"format":"%(asctime)s - %(name)s - %(levelname)s - %(message)s"},)"
            R"("simpleTime":{"format":"%(asctime)s %(message)s"},"simple":{"format":"%(message)s"}},)"
            R"("handlers":{"consoleHandler":{"class":"logging.StreamHandler","formatter":"simple","level":20},)"
            R"("logConsoleHandler":{"class":"logging.FileHandler","formatter":"simpleTime","level":20,)"
            R"("filename":"corvane.log","mode":"a"},)"
            R"("errorStatusHandler":{"class":"corvane.core.skellivar.skellivar","level":40}},)"
            R"("root":{"handlers":["consoleHandler"],"level":50},)"
            R"("loggers":{"corvane":{"handlers":["consoleHandler","logConsoleHandler","errorStatusHandler"],)"
            R"("level":10,"propagate":0}}})");
}

TEST_F(ThrennelTest, TreeRecordsGoOnceToConsoleAndMainLogByLevel) {
  apply();
  auto& lg = log::getLogger("corvane.lib.haverlock");
  // The logger's own level 10 lets this record through, but both output handlers start at 20 and
  // drop it.
  lg.debug("debug shows nowhere");
  lg.info("- Discover NAT gateways");
  EXPECT_EQ(ravelund().getStatus(), 0);
  lg.error("**Error** something failed");
  // Each line appears once although the root logger has the console handler too: propagate is 0,
  // so records of the tree stop at "corvane" and never reach the root.
  EXPECT_EQ(err_.str(), "- Discover NAT gateways\n**Error** something failed\n");
  EXPECT_EQ(mainLog(), std::string(kStamp) + " - Discover NAT gateways\n" + kStamp +
                           " **Error** something failed\n");
  EXPECT_EQ(ravelund().getStatus(), 40);
}

TEST_F(ThrennelTest, LoggersOutsideTheTree) {
  // The moment of creation matters: a logger that exists before the configuration is applied and
  // is not named in it gets switched off, while one created afterwards works. That is why the
  // critical record of early is missing below.
  log::Logger& early = log::getLogger("outside.early");
  apply();
  log::Logger& late = log::getLogger("outside.late");
  // This logger has only the root's settings, where level 50 drops an ERROR of 40 and lets
  // CRITICAL pass to the console.
  late.error("error outside the tree");
  late.critical("critical outside the tree");
  early.critical("switched off");
  EXPECT_EQ(err_.str(), "critical outside the tree\n");
  EXPECT_EQ(mainLog(), "");
  EXPECT_EQ(ravelund().getStatus(), 0);  // only the tree reaches the status handler
}

TEST_F(ThrennelTest, MainLogIsAppendedTo) {
  { std::ofstream(dir_ / "corvane.log") << "previous run\n"; }
  // The stream above is a temporary, so its text is written and the file closed before the handler
  // opens it for appending.
  apply();
  log::getLogger("corvane").warning("new run");
  EXPECT_EQ(mainLog(), std::string("previous run\n") + kStamp + " new run\n");
}

TEST_F(ThrennelTest, ApplicationNeedsTheStatusHandlerClassRegistered) {
  try {
    // registerSkellivar() is left out on purpose here, and dictConfig must then refuse the
    // configuration, naming both the handler and the class it cannot find.
    log::dictConfig(thrennel::logging_config());
    FAIL() << "applied without the status handler class";
  } catch (const ValueError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Unable to configure handler 'errorStatusHandler': unknown handler class "
              "'corvane.core.skellivar.skellivar'");
  }
}

}  // namespace
