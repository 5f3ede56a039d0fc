// The exit status of the configuration-driven mode: 0, 40 after any record
// at ERROR or above, 1 for a fatal stop whatever was logged before.
#include "core/ravelund.hpp"

#include <functional>

#include "core/skellivar.hpp"
#include "core/thrennel.hpp"
#include "logging_fixture.hpp"
#include "platform/base/error.hpp"
#include "platform/log/dict_config.hpp"

using namespace corvane;
using namespace corvane::core;

namespace {

// What the entry module does around the dispatch of a run.
int runToStatus(const std::function<void()>& run) {
  // The logged status counts only when the run returns normally. ProcessExit needs its own handler
  // because it is not a std::exception, and its status replaces whatever was logged before.
  try {
    run();
    return ravelund().getStatus();
  } catch (const ProcessExit& e) {
    return e.status;
  } catch (const std::exception&) {
    return 1;
  }
}

class ExitStatusTest : public corvane::testing::FreshLoggingTest {
 protected:
  // The configuration names the status handler by its class, so the class has to be registered
  // before dictConfig looks it up.
  void apply() {
    registerSkellivar();
    log::dictConfig(thrennel::logging_config());
  }
  log::Logger& lg() { return log::getLogger("corvane.commands.ostrelun"); }
};

TEST_F(ExitStatusTest, StatusByWhatWasLogged) {
  struct Case {
    const char* name;
    std::function<void(log::Logger&)> run;
    int status;
  };
  // A record at ERROR or above sets 40 and later milder records do not take it back. CRITICAL has
  // level 50 but gives 40 as well, so the status is no copy of the level.
  const Case cases[] = {
      {"nothing", [](log::Logger&) {}, 0},
      {"warnings only", [](log::Logger& l) { l.warning("  **Alert** careful"); l.info("x"); }, 0},
      {"one error, run goes on", [](log::Logger& l) { l.error("**Error** x"); l.info("recovered"); }, 40},
      {"critical gives 40, not 50", [](log::Logger& l) { l.critical("bad"); }, 40},
      {"fatal stop after an error", [](log::Logger& l) { l.error("**Error** x"); throw ProcessExit{1}; }, 1},
      {"fatal stop passes a catch-all",
       [](log::Logger& l) {
         l.error("**Error** x");
         try {
           throw ProcessExit{1};
         } catch (const std::exception&) {
           l.info("swallowed");  // must never run
         }
       },
       1},
      {"uncaught ordinary error", [](log::Logger&) { throw KeyError("vpc_id"); }, 1},
  };
  for (const auto& c : cases) {
    // SetUp runs once for the whole test, so each case resets the state itself, or the 40 of one
    // case would leak into the next. The captured text in err_ is not emptied between cases.
    resetProcessState();
    log::setErrorStream(&err_);
    apply();
    EXPECT_EQ(runToStatus([&] { c.run(lg()); }), c.status) << c.name;
    EXPECT_EQ(err_.str().find("swallowed"), std::string::npos) << c.name;
  }
}

TEST_F(ExitStatusTest, ErrorBeforeTheFirstApplicationDoesNotCount) {
  // No handler is attached yet, so nothing notes this error, and applying the configuration later
  // does not count it afterwards.
  lg().error("**Error** too early");
  EXPECT_EQ(ravelund().getStatus(), 0);
  apply();
  EXPECT_EQ(ravelund().getStatus(), 0);
}

TEST_F(ExitStatusTest, StatusSurvivesEveryNewApplicationAndEveryHandle) {
  apply();
  lg().error("**Error** before the per-VPC log");
  // logging_config() hands out the live record, so these edits are what the second apply() reads.
  // The handler needs both its entry here and its name in the logger's list.
  thrennel::logging_config()["handlers"]["logPerVpc"] = {
      {"class", "logging.FileHandler"}, {"formatter", "simpleTime"}, {"level", 15},
      {"filename", (dir_ / "vpc.log").string()}, {"mode", "a"}};
  thrennel::logging_config()["loggers"]["corvane"]["handlers"].push_back("logPerVpc");
  apply();
  EXPECT_EQ(ravelund().getStatus(), 40);
  lg().error("**Error** after it");
  lg().info("fine again");
  EXPECT_EQ(ravelund().getStatus(), 40);
  // A newly made object reads the same 40, so the status is shared and not held by each object.
  ravelund another;
  EXPECT_EQ(another.getStatus(), 40);
}

TEST_F(ExitStatusTest, HandlerIgnoresTheRecordAndSetsFortyOnly) {
  skellivar h;
  EXPECT_EQ(h.level(), log::NOTSET);
  // An INFO record handed straight to the handler still sets 40. Keeping milder records away is
  // left to the level 40 in the configuration.
  h.handle(log::LogRecord{"x", log::INFO, "INFO", "ignored", {}});
  EXPECT_EQ(ravelund().getStatus(), 40);
  // A later call replaces the status even with a lower number; no maximum is kept.
  ravelund().setStatus(7);
  EXPECT_EQ(ravelund().getStatus(), 7);
}

}  // namespace
