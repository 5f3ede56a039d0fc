// Configuring the tree from a record: handlers rebuilt on each application,
// files appended to, loggers outside the configured tree switched off.
#include "platform/log/dict_config.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

namespace fs = std::filesystem;
using namespace corvane;
using namespace corvane::log;

namespace {

// A file that can't be opened reads as an empty string, just like an empty file, so tests that
// care about existence ask fs::exists.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

class DictConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Loggers belong to the whole process, so levels and handlers are cleared both before and
    // after each test.
    resetProcessState();
    setErrorStream(&err_);
    // mkdtemp writes the final name over the X's, which is why this is a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/corvane-dictconfig-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    // Logging is reset before the folder goes, as handlers may still have files open in it.
    resetProcessState();
    fs::remove_all(dir_);
  }

  // A console at INFO and a file at DEBUG on the logger "app"; the root at
  // CRITICAL with the console.
  Json config(const std::string& file) const {
    // The raw string is split to splice in the path, which goes in unescaped and so must hold no
    // quotes or backslashes. Levels are given both as names and as numbers: 10 is DEBUG and 50 is
    // CRITICAL. "console" is listed twice on "app" on purpose, since it must still write each
    // record once. "propagate": 0 keeps the records of "app" from the root's console.
    return Json::parse(R"({
      "version": 1,
      "formatters": {"bare": {"format": "%(message)s"},
                     "named": {"format": "%(levelname)s %(name)s %(message)s"}},
      "handlers": {
        "console": {"class": "logging.StreamHandler", "formatter": "bare", "level": "INFO"},
        "file": {"class": "logging.FileHandler", "formatter": "named", "level": 10,
                 "filename": ")" + file + R"(", "mode": "a"}},
      "root": {"handlers": ["console"], "level": 50},
      "loggers": {"app": {"handlers": ["console", "file", "console"], "level": "DEBUG",
                          "propagate": 0}}})");
  }

  std::ostringstream err_;
  std::string dir_;
};

TEST_F(DictConfigTest, EachRecordOnceOnTheConsoleAndInTheFileByLevel) {
  const std::string file = dir_ + "/app.log";
  dictConfig(config(file));
  // DEBUG (10) passes the logger and the file handler but not the console, which starts at INFO
  // (20).
  getLogger("app.lib.mod").debug("debug line");
  getLogger("app.lib.mod").info("info line");
  EXPECT_EQ(err_.str(), "info line\n");
  EXPECT_EQ(slurp(file), "DEBUG app.lib.mod debug line\nINFO app.lib.mod info line\n");
}

TEST_F(DictConfigTest, FileIsOpenedAtOnceAndAppendedTo) {
  const std::string file = dir_ + "/app.log";
  { std::ofstream(file) << "earlier run\n"; }
  dictConfig(config(file));
  // No record has been logged yet, so this shows that opening the file did not truncate it.
  EXPECT_EQ(slurp(file), "earlier run\n");
  const std::string unused = dir_ + "/unused.log";
  auto c = config(file);
  // This handler has neither a formatter nor a level, so both are optional.
  c["handlers"]["spare"] = {{"class", "logging.FileHandler"}, {"filename", unused}};
  dictConfig(c);
  EXPECT_TRUE(fs::exists(unused));  // created though no logger uses it

  getLogger("app").warning("again");
  EXPECT_EQ(slurp(file), "earlier run\nWARNING app again\n");
}

TEST_F(DictConfigTest, FailedWriteIsReportedOnceAndTheRunGoesOn) {
  // On Linux this device opens normally but fails each write with "no space left", so the
  // configuration succeeds and only the logging fails.
  auto c = config("/dev/full");
  dictConfig(c);
  getLogger("app").info("one");
  getLogger("app").info("two");
  // The console comes first in the handler list, so "one" precedes the report. The second failed
  // write adds no line, and "two" still reaches the console.
  EXPECT_EQ(err_.str(), "one\nLogging error: cannot write to log file '/dev/full': No space left on device\ntwo\n");
}

TEST_F(DictConfigTest, ReapplyingReplacesTheHandlersSoNothingIsWrittenTwice) {
  const std::string first = dir_ + "/first.log";
  const std::string second = dir_ + "/second.log";
  dictConfig(config(first));
  getLogger("app").info("one");
  // Applying the same file again would double its lines if the old handler stayed attached. The
  // switch to the second file then shows that the first gets nothing more.
  dictConfig(config(first));
  dictConfig(config(second));
  getLogger("app").info("two");
  EXPECT_EQ(slurp(first), "INFO app one\n");
  EXPECT_EQ(slurp(second), "INFO app two\n");
  EXPECT_EQ(err_.str(), "one\ntwo\n");
  // Three names are listed, but the repeated "console" counts once.
  EXPECT_EQ(getLogger("app").handlers().size(), 2u);
}

TEST_F(DictConfigTest, LoggersOutsideTheTreeExistingAtApplicationAreSwitchedOff) {
  Logger& before = getLogger("thirdparty.client");
  // With its own DEBUG level the logger would pass a critical record, so only being switched off
  // can explain the silence below.
  before.setLevel(DEBUG);
  Logger& inTree = getLogger("app.made.early");
  dictConfig(config(dir_ + "/app.log"));
  Logger& after = getLogger("otherparty.client");

  before.critical("switched off");
  // This logger has no level of its own and takes CRITICAL (50) from the root, so ERROR (40) is
  // dropped before any handler sees it.
  after.error("below the root's CRITICAL");
  after.critical("shown by the root's console");
  inTree.info("in the tree");
  EXPECT_TRUE(before.disabled());
  EXPECT_EQ(err_.str(), "shown by the root's console\nin the tree\n");

  dictConfig(config(dir_ + "/app.log"));  // now "after" existed too
  after.critical("switched off as well");
  EXPECT_EQ(err_.str(), "shown by the root's console\nin the tree\n");

  auto keep = config(dir_ + "/app.log");
  keep["disable_existing_loggers"] = false;
  // Made before the next application, so it would be switched off if the setting were ignored.
  getLogger("lateparty");
  dictConfig(keep);
  EXPECT_FALSE(getLogger("lateparty").disabled());
}

TEST_F(DictConfigTest, RegisteredClassesAreMadeByDottedName) {
  struct Counting : Handler {
    // Points at the test's counter, so the counts of all instances add up in one place, even after
    // an instance is replaced.
    int* count;
    explicit Counting(int* c) : count(c) {}
    void emit(const LogRecord&) override { ++*count; }
  };
  int count = 0;
  int made = 0;
  registerHandlerClass("app.custom.Counting", [&](const Json& settings) {
    // "class" and "level" are handled by dictConfig itself, so nothing is left over for the
    // factory.
    EXPECT_TRUE(settings.empty());
    ++made;
    return std::make_shared<Counting>(&count);
  });
  auto c = config(dir_ + "/app.log");
  // Level 40 is ERROR: the warning (30) is held back and the critical record (50) is counted.
  c["handlers"]["count"] = {{"class", "app.custom.Counting"}, {"level", 40}};
  c["loggers"]["app"]["handlers"].push_back("count");
  dictConfig(c);
  // The second application builds a second instance, so `made` is 2. One critical record then
  // counts once, which shows that the first instance is detached.
  dictConfig(c);
  getLogger("app.x").warning("no");
  getLogger("app.x").critical("yes");
  EXPECT_EQ(made, 2);
  EXPECT_EQ(count, 1);
}

TEST_F(DictConfigTest, RefusedRecordLeavesThePreviousLoggingInForce) {
  const std::string file = dir_ + "/app.log";
  dictConfig(config(file));
  struct Case {
    const char* name;
    // Breaks one setting in a configuration that is otherwise accepted, so the error can come from
    // nothing else.
    std::function<void(Json&)> spoil;
    const char* message;
  };
  const Case cases[] = {
      {"unknown class", [](Json& c) { c["handlers"]["console"]["class"] = "no.such.Handler"; },
       "Unable to configure handler 'console': unknown handler class 'no.such.Handler'"},
      {"file cannot be opened",
       [&](Json& c) { c["handlers"]["file"]["filename"] = dir_ + "/missing/app.log"; },
       "Unable to configure handler 'file': cannot open log file '"},
      {"unknown handler named", [](Json& c) { c["loggers"]["app"]["handlers"].push_back("nope"); },
       "Unable to configure logger 'app': handler \"nope\" is not defined"},
      {"unknown formatter", [](Json& c) { c["handlers"]["console"]["formatter"] = "fancy"; },
       "Unable to configure handler 'console': formatter \"fancy\" is not defined"},
      {"unknown level", [](Json& c) { c["loggers"]["app"]["level"] = "LOUD"; },
       "Unable to configure logger 'app': Unknown level: 'LOUD'"},
      {"version", [](Json& c) { c["version"] = 2; }, "Unsupported version: 2"},
  };
  for (const auto& c : cases) {
    Json spoilt = config(file);
    c.spoil(spoilt);
    try {
      dictConfig(spoilt);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const ValueError& e) {
      // rfind with position 0 matches only at the start, so `message` may be a prefix. The
      // unopenable file needs this, because its path differs from run to run.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
    }
  }
  // Several of the refused records held valid handlers for the same file and console. Exactly one
  // line in each place shows that none of them was attached.
  getLogger("app").info("still logged");
  EXPECT_EQ(slurp(file), "INFO app still logged\n");
  EXPECT_EQ(err_.str(), "still logged\n");
}

}  // namespace
