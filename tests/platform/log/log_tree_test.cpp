// The logger tree on its own: levels, propagation, handler levels and the
// last-resort output when nothing is configured.
#include <gtest/gtest.h>

#include <sstream>

#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"
#include "platform/log/handlers.hpp"
#include "platform/log/logging.hpp"

using namespace corvane;
using namespace corvane::log;

namespace {

class LogTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Levels and handlers outlive a test otherwise, as the loggers are shared by the whole
    // process.
    resetProcessState();
    setErrorStream(&err_);
  }
  void TearDown() override { resetProcessState(); }
  std::ostringstream err_;
};

TEST_F(LogTreeTest, RecordsPassUpToTheFirstLoggerWithPropagateOffAndNoFurther) {
  auto top = std::make_shared<RecordingHandler>();
  auto atRoot = std::make_shared<RecordingHandler>();
  getLogger("tree1").addHandler(top);
  // Stops records on their way from "tree1" to the root. The handlers of "tree1" itself still get
  // them.
  getLogger("tree1").setPropagate(false);
  getLogger("tree1").setLevel(DEBUG);
  rootLogger().addHandler(atRoot);

  getLogger("tree1.lib.mod").debug("from below");
  getLogger("tree1").info("at the top");

  EXPECT_EQ(top->texts(), (std::vector<std::string>{"from below", "at the top"}));
  EXPECT_TRUE(atRoot->entries().empty());
  // The record keeps the name of the logger it was made on, not of the one whose handler received
  // it.
  EXPECT_EQ(top->entries()[0].record.name, "tree1.lib.mod");
  EXPECT_EQ(top->entries()[0].record.levelname, "DEBUG");
}

TEST_F(LogTreeTest, EffectiveLevelComesFromTheNearestAncestorWithALevel) {
  auto h = std::make_shared<RecordingHandler>();
  rootLogger().addHandler(h);
  // The handler sits on the root, so each record has to climb through "tree2" to be seen.
  getLogger("tree2").setLevel(ERROR);
  Logger& child = getLogger("tree2.a.b");  // its middle level "tree2.a" never made

  child.warning("dropped");
  child.error("kept");
  // INFO (20) now hides the ERROR (40) further up. "kept too" then passes "tree2" although that is
  // still at ERROR: only the logger a record starts on checks the level, not those above it.
  getLogger("tree2.a").setLevel(INFO);  // made later: now the nearest ancestor
  child.info("kept too");

  EXPECT_EQ(h->texts(), (std::vector<std::string>{"kept", "kept too"}));
  EXPECT_EQ(child.getEffectiveLevel(), INFO);
}

TEST_F(LogTreeTest, HandlerLevelFiltersAndAHandlerIsAttachedOnce) {
  // The logger lets DEBUG and up through, so it is the handler's own WARNING level that drops the
  // info record.
  auto h = std::make_shared<RecordingHandler>(WARNING);
  Logger& l = getLogger("tree3");
  l.setLevel(DEBUG);
  l.addHandler(h);
  l.addHandler(h);
  l.info("below the handler");
  l.warning("once");
  EXPECT_EQ(h->texts(), std::vector<std::string>{"once"});
  EXPECT_EQ(l.handlers().size(), 1u);
}

TEST_F(LogTreeTest, SwitchedOffLoggerDropsEverything) {
  auto h = std::make_shared<RecordingHandler>();
  Logger& l = getLogger("tree4");
  l.addHandler(h);
  l.setDisabled(true);
  l.critical("never");
  EXPECT_TRUE(h->entries().empty());
  // A switched-off logger does not fall back to the last-resort output either.
  EXPECT_EQ(err_.str(), "");
}

TEST_F(LogTreeTest, WithoutAnyHandlerWarningsStillReachTheErrorStream) {
  getLogger("tree5.x").info("not shown");
  // Without handlers the bare message is written, from WARNING up. The percent sign shows that the
  // text is not treated as a format.
  getLogger("tree5.x").warning("careful: 100%");
  EXPECT_EQ(err_.str(), "careful: 100%\n");
}

TEST_F(LogTreeTest, LevelNamesAndRunTimeLevelOperations) {
  // A number without a registered name is shown as "Level" and the number.
  EXPECT_EQ(getLevelName(15), "Level 15");
  EXPECT_EQ(getLevelName(WARNING), "WARNING");
  EXPECT_THROW(levelFromName("DETAIL"), ValueError);
  EXPECT_FALSE(frameworkHasMember("DETAIL"));
  EXPECT_FALSE(loggerHasMember("detail"));
  EXPECT_TRUE(loggerHasMember("setLevel"));
  EXPECT_TRUE(frameworkHasMember("getLogger"));

  auto h = std::make_shared<RecordingHandler>();
  Logger& l = getLogger("tree6");
  l.setLevel(DEBUG);
  l.addHandler(h);
  // Calling detail before it is registered does nothing and raises no error, even though the
  // logger's DEBUG level would let 15 through.
  l.detail("before registration: nothing");
  EXPECT_TRUE(h->entries().empty());

  // The name, the constant and the method are registered separately. "verbose" gets only a method,
  // so its records show "Level 12".
  addLevelName(15, "DETAIL");
  defineLevelConstant("DETAIL", 15);
  addLevelMethod("detail", 15);
  addLevelMethod("verbose", 12);
  l.detail("now a record");
  l.callLevelMethod("verbose", "at twelve");
  ASSERT_EQ(h->entries().size(), 2u);
  EXPECT_EQ(h->entries()[0].record.levelno, 15);
  EXPECT_EQ(h->entries()[0].record.levelname, "DETAIL");
  EXPECT_EQ(h->entries()[1].record.levelname, "Level 12");
  EXPECT_EQ(levelFromName("DETAIL"), 15);
  EXPECT_EQ(levelConstant("DETAIL"), 15);
  // Unlike detail above, an unregistered method called by name throws.
  EXPECT_THROW(l.callLevelMethod("nosuch", "x"), ValueError);

  resetProcessState();  // a fresh process knows no DETAIL and keeps no handler
  EXPECT_EQ(getLevelName(15), "Level 15");
  // The reference taken before the reset is still valid: the logger is emptied in place, not
  // destroyed.
  EXPECT_TRUE(l.handlers().empty());
  EXPECT_EQ(l.level(), NOTSET);
}

TEST_F(LogTreeTest, FreeDetailFunctionLogsThroughTheRoot) {
  auto h = std::make_shared<RecordingHandler>();
  rootLogger().addHandler(h);
  rootLogger().setLevel(DEBUG);
  // Leaves no record, so the list below holds just the call made after registration.
  detail("unregistered");
  addLevelFunction("detail", 15);
  detail("through the root");
  ASSERT_EQ(h->texts(), std::vector<std::string>{"through the root"});
  EXPECT_EQ(h->entries()[0].record.name, "root");
}

}  // namespace
