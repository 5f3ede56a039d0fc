/*
 * Drives MementoHistory, which keeps undo records in memory and mirrors them in the memento.json
 * of the folder given to init(). The tests append, pop or roll back records, then compare the
 * records in memory, the text of the file and the log of restored steps. A later run is imitated
 * by resetProcessState() followed by init(), which reads the folder anew. The reset also empties
 * the class registry, so a class must be registered again before its records can be rebuilt,
 * though not before they are loaded. History, registry, restore log and dry-run flag are shared by
 * the whole process, so the order of calls matters.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "commands/history.hpp"
#include "core/Globals.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

using MementoHistoryTest = FrameworkTest;

// Only the name varies, so two calls with the same name give equal records to compare.
Json spokeInfo(const std::string& name) {
  return Json{{"gw_private_ip", "10.0.1.10"},
              {"gw_name", name},
              {"gw_public_ip", "3.1.1.1"},
              {"gw_subnet_id", "subnet-1"},
              {"gw_subnet_cidr", "10.0.1.0/24"}};
}

// Appends StepMementos 1..n with the given begin marks.
void appendSteps(const std::vector<bool>& marks) {
  // Numbering starts at 1 in each call: marks {true, false, true} store steps 1, 2 and 3 with
  // begin marks on 1 and 3, and a second call adds another step 1.
  int step = 1;
  for (bool mark : marks) MementoHistory::append(StepMemento(step++), mark);
}

// Turns plain numbers into Json values, the form in which steps come out of records and the
// restore log.
std::vector<Json> steps(std::initializer_list<int> s) { return {s.begin(), s.end()}; }

TEST_F(MementoHistoryTest, InitOnMissingFolderCreatesItAndLogsInOrder) {
  const std::string folder = dir + "/x/y";
  MementoHistory::init(folder);
  EXPECT_TRUE(fs::is_directory(folder));
  // init() creates the folder but no file, so a run that changes nothing leaves no empty history
  // behind.
  EXPECT_TRUE(listFolder(folder).empty()) << "no memento.json before the first append";
  EXPECT_TRUE(MementoHistory::isEmpty());
  EXPECT_EQ(logs.messages("corvane.commands.history"),
            (std::vector<std::string>{"  Backup directory " + folder + " doesn't exist, creating.",
                                      "- Read " + folder + "/memento.json",
                                      "  memento.json not found in " + folder}));
}

TEST_F(MementoHistoryTest, SpokeDeploymentMatchesGoldenFile) {
  MementoHistory::init(dir);
  MementoHistory::append(HsSpokeCreateMemento(spokeInfo("spoke-m\u00fcnchen")), true);
  EXPECT_EQ(slurp(path("memento.json")), golden("memento_spoke.json"));

  // Read back in a later run: the same record, the non-ASCII name restored.
  resetProcessState();
  // read_last() rebuilds an object from the stored class name, which needs this registration after
  // the reset.
  registerMemento<HsSpokeCreateMemento>();
  MementoHistory::init(dir);
  EXPECT_EQ(MementoHistory::getDeployedSpokeCount(), 1);
  auto m = MementoHistory::read_last();
  EXPECT_EQ(m->toDict(), (Json{{"spoke_info", spokeInfo("spoke-m\u00fcnchen")}}));
}

TEST_F(MementoHistoryTest, EmptyHistory) {
  MementoHistory::init(dir);
  auto guard = MementoHistory::is_memento_exist();
  auto walk = MementoHistory::get_memento();
  EXPECT_TRUE(MementoHistory::isEmpty());
  // An empty history counts as standing at a begin mark. Reading the last record gives null, while
  // taking or undoing one throws.
  EXPECT_TRUE(MementoHistory::isCmdBegin());
  EXPECT_EQ(MementoHistory::read_last(), nullptr);
  EXPECT_THROW(MementoHistory::pop(), IndexError);
  EXPECT_THROW(MementoHistory::restore_last(), IndexError);
  EXPECT_FALSE(fs::exists(path("memento.json")));
  EXPECT_FALSE(guard.next());
  EXPECT_EQ(walk.next(), std::nullopt);
}

TEST_F(MementoHistoryTest, GuardAndWalkCountTheLoadedRecordsThenStopForGood) {
  MementoHistory::init(dir);
  appendSteps({true, false, false});

  // A later run: iterators made before init walk what init loads.
  resetProcessState();
  registerMemento<StepMemento>();
  // Both iterators are made while the history is still empty. They look at the records only when
  // next() is called, so they see the three that init() loads afterwards.
  auto guard = MementoHistory::is_memento_exist();
  auto walk = MementoHistory::get_memento();
  MementoHistory::init(dir);

  std::vector<bool> seen;
  // Three records give three true answers, and the fourth call gives the first false, which ends
  // the guard. Step 4 is appended after that, so the fifth answer stays false.
  for (int i = 0; i < 4; ++i) seen.push_back(guard.next());
  MementoHistory::append(StepMemento(4));  // after the first false: changes nothing
  seen.push_back(guard.next());
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true, false, false}));

  std::vector<Json> records;
  while (auto r = walk.next()) records.push_back((*r)["attributes"]["step"]);
  // Unlike the guard, the walk had not reached its end when step 4 was appended, so it returns
  // that one too. Once it has returned nullopt it is over, and step 5 does not revive it.
  EXPECT_EQ(records, steps({1, 2, 3, 4}));
  MementoHistory::append(StepMemento(5));
  EXPECT_EQ(walk.next(), std::nullopt);
}

TEST_F(MementoHistoryTest, GuardRunLengthensWithRecordsAppendedBeforeItsEnd) {
  MementoHistory::init(dir);
  appendSteps({true});
  auto guard = MementoHistory::is_memento_exist();
  EXPECT_TRUE(guard.next());
  // The guard has answered true once for one record but has not yet said false, so the new record
  // earns a second true before the end.
  appendSteps({false});
  EXPECT_TRUE(guard.next());
  EXPECT_FALSE(guard.next());
}

TEST_F(MementoHistoryTest, RollbackTable) {
  struct Case {
    const char* name;
    std::vector<bool> marks;
    bool full;
    std::vector<Json> undone;  // newest first
    size_t left;
  };
  // A partial rollback undoes from the newest record down to and including the nearest begin mark.
  // With marks T, F, T, F, F it undoes 5, 4 and 3, stops at the mark on 3 and leaves 2 records.
  const std::vector<Case> cases = {
      {"partial stops at the newest begin mark", {true, false, true, false, false}, false,
       steps({5, 4, 3}), 2},
      {"partial with the newest record marked undoes it alone", {true, false, true}, false,
       steps({3}), 2},
      {"partial without any mark undoes everything", {false, false, false, false, false}, false,
       steps({5, 4, 3, 2, 1}), 0},
      {"full ignores the marks", {true, false, true, false, false}, true, steps({5, 4, 3, 2, 1}),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without the file, init() starts from an empty history, so the records left by the previous
    // case do not add to this one. On the first pass there is nothing to remove, which is no
    // error.
    fs::remove(path("memento.json"));
    MementoHistory::init(dir);
    appendSteps(c.marks);
    // The log is shared by all StepMementos and would otherwise still hold the steps undone in the
    // previous case.
    StepMemento::restoreLog().clear();
    // As a later run does: read the folder again, then roll back.
    MementoHistory::init(dir);
    const int n = c.full ? MementoHistory::rollback_all() : MementoHistory::rollback_command_group();
    // Both rollbacks return the number of records undone, which must agree with the log and with
    // what is left in memory and in the file.
    EXPECT_EQ(n, static_cast<int>(c.undone.size()));
    EXPECT_EQ(StepMemento::restoreLog(), c.undone);
    EXPECT_EQ(MementoHistory::history().size(), c.left);
    EXPECT_EQ(Json::parse(slurp(path("memento.json"))), MementoHistory::history());
  }
}

TEST_F(MementoHistoryTest, PopAndPartialRollbackByHandThroughThePrimitives) {
  MementoHistory::init(dir);
  appendSteps({true, false, true, false, false});
  std::vector<Json> undone;
  while (!MementoHistory::isEmpty()) {
    // The mark has to be read before pop(), which removes the record it belongs to; read
    // afterwards, it would be that of the next older record. Here 5 and 4 are unmarked and 3 is
    // marked, so the loop ends after three pops.
    const bool begin = MementoHistory::isCmdBegin();
    auto m = MementoHistory::pop();
    undone.push_back(m->toDict()["step"]);
    if (begin) break;
  }
  EXPECT_EQ(undone, steps({5, 4, 3}));
  EXPECT_EQ(MementoHistory::history().size(), 2u);
}

TEST_F(MementoHistoryTest, AppendThenPopGivesTheSameMementoAndTheSameFile) {
  MementoHistory::init(dir);
  appendSteps({true, false});
  const std::string before = slurp(path("memento.json"));
  MementoHistory::append(HsSpokeCreateMemento(spokeInfo("spoke-1")));
  auto m = MementoHistory::pop();
  EXPECT_EQ(m->className(), "HsSpokeCreateMemento");
  EXPECT_EQ(m->toDict(), (Json{{"spoke_info", spokeInfo("spoke-1")}}));
  // The whole text is compared, so a pop must write the file exactly as it stood before the
  // append, layout included.
  EXPECT_EQ(slurp(path("memento.json")), before);

  MementoHistory::pop();
  MementoHistory::pop();
  // Popping the last record leaves an empty list in the file and does not delete it.
  EXPECT_EQ(slurp(path("memento.json")), "[]\n");
}

TEST_F(MementoHistoryTest, ReplaceLastRewritesOnlyTheNewestRecord) {
  MementoHistory::init(dir);
  EXPECT_THROW(MementoHistory::replace_last(StepMemento(9)), IndexError);
  EXPECT_TRUE(listFolder(dir).empty()) << "nothing written for an empty history";
  appendSteps({true, false});
  // No mark is given, so the new record gets false. The file is then read back through a fresh
  // init() to show that the change was saved and not only made in memory.
  MementoHistory::replace_last(StepMemento(7));
  // As if step 7 had been appended after step 1: one record changed, the
  // begin mark its own (false unless given).
  resetProcessState();
  MementoHistory::init(dir);
  ASSERT_EQ(MementoHistory::history().size(), 2u);
  EXPECT_EQ(MementoHistory::history()[0]["attributes"]["step"], 1);
  EXPECT_TRUE(MementoHistory::history()[0]["CmdBegin"].get<bool>());
  EXPECT_EQ(MementoHistory::history()[1]["attributes"]["step"], 7);
  EXPECT_FALSE(MementoHistory::history()[1]["CmdBegin"].get<bool>());
  for (const auto& name : listFolder(dir)) EXPECT_EQ(name, "memento.json") << "no temporary file left";
}

TEST_F(MementoHistoryTest, ReadLastChangesNothing) {
  MementoHistory::init(dir);
  appendSteps({true, false});
  const std::string before = slurp(path("memento.json"));
  // Rebuilds the newest record like pop(), but leaves both the history and the file alone.
  auto m = MementoHistory::read_last();
  EXPECT_EQ(m->toDict()["step"], 2);
  EXPECT_EQ(MementoHistory::history().size(), 2u);
  EXPECT_EQ(slurp(path("memento.json")), before);
}

TEST_F(MementoHistoryTest, DeployedSpokeCountSumsOverEveryInit) {
  const std::string a = dir + "/a", b = dir + "/b";
  MementoHistory::init(a);
  for (int i = 0; i < 2; ++i) MementoHistory::append(HsSpokeCreateMemento(spokeInfo("s")));
  MementoHistory::init(b);
  for (int i = 0; i < 3; ++i) MementoHistory::append(HsSpokeCreateMemento(spokeInfo("s")));
  // A record of another class in the same folder, which must not be counted.
  appendSteps({true});
  EXPECT_EQ(MementoHistory::getDeployedSpokeCount(), 0) << "append does not count";

  resetProcessState();
  registerMemento<HsSpokeCreateMemento>();
  MementoHistory::init(a);
  // The second init() replaces the records in memory but adds to the count: 2 from the first
  // folder and 3 from the second make 5.
  MementoHistory::init(b);
  EXPECT_EQ(MementoHistory::getDeployedSpokeCount(), 5);
}

TEST_F(MementoHistoryTest, DryRunReadsButNeverWrites) {
  MementoHistory::init(dir);
  appendSteps({true});
  const std::string before = slurp(path("memento.json"));
  // Set only now, because the file has to exist for the first half of the test.
  core::Globals::dry_run = true;

  MementoHistory::init(dir);
  EXPECT_EQ(MementoHistory::history().size(), 1u) << "an existing file is still read";
  // In a dry run the changes happen in memory alone: 1 loaded and 2 appended make 3, and a pop
  // leaves 2, while the file keeps its single record.
  appendSteps({true, false});
  EXPECT_EQ(MementoHistory::history().size(), 3u);
  MementoHistory::pop();
  EXPECT_EQ(MementoHistory::history().size(), 2u);
  EXPECT_EQ(slurp(path("memento.json")), before);

  logs.clear();
  const std::string folder = dir + "/missing";
  MementoHistory::init(folder);
  EXPECT_FALSE(fs::exists(folder));
  // The message is the same as in a real run, although the folder is not created, neither here nor
  // by the append that follows.
  EXPECT_EQ(logs.messages().front(), "  Backup directory " + folder + " doesn't exist, creating.");
  appendSteps({true});
  EXPECT_FALSE(fs::exists(folder));
}

// A record that cannot be rebuilt stays in memory and in the file.
TEST_F(MementoHistoryTest, PopOfARecordThatCannotBeRebuiltLeavesTheFileUntouched) {
  struct Case {
    const char* name;
    Json record;
  };
  const std::vector<Case> cases = {
      {"unknown class",
       Json{{"classname", "GoneMemento"}, {"attributes", Json::object()}, {"CmdBegin", true}}},
      {"attributes the class refuses",
       Json{{"classname", "StepMemento"}, {"attributes", Json{{"stp", 1}}}, {"CmdBegin", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A good step 1 lies below the bad record. The bad one is the newest, so pop(), read_last()
    // and rollback_all() each meet it first and must stop there, with step 1 not undone either.
    const std::string content =
        "[\n" + Json{{"classname", "StepMemento"}, {"attributes", {{"step", 1}}}, {"CmdBegin", true}}
                    .dump() +
        ",\n" + c.record.dump() + "\n]\n";
    spit(path("memento.json"), content);
    MementoHistory::init(dir);
    EXPECT_THROW(MementoHistory::pop(), Error);
    EXPECT_THROW(MementoHistory::read_last(), Error);
    EXPECT_THROW(MementoHistory::rollback_all(), Error);
    EXPECT_EQ(MementoHistory::history().size(), 2u);
    // Compared as text, so even a rewrite with equal content but another layout would show.
    EXPECT_EQ(slurp(path("memento.json")), content);
  }
}

// A restore that fails keeps its record (and every older one) for a later
// revert; the newer records already undone are gone from the file.
TEST_F(MementoHistoryTest, FailedRestoreKeepsItsRecord) {
  MementoHistory::init(dir);
  MementoHistory::append(StepMemento(1), true);
  // The failing step sits in the middle: the rollback undoes 3, fails on 2 and never reaches 1.
  MementoHistory::append(StepMemento(2, /*fail=*/true));
  MementoHistory::append(StepMemento(3));

  // The error names the record left and the reason.
  try {
    MementoHistory::rollback_command_group();
    ADD_FAILURE() << "returned";
  } catch (const UndoFailed& e) {
    // Records are counted from 0, so step 2 is record 1.
    EXPECT_EQ(std::string(e.what()), "record 1 StepMemento of " + dir +
                                         "/memento.json was not undone: restore of step 2 failed; it is kept "
                                         "for the next --revert");
  }
  EXPECT_EQ(StepMemento::restoreLog(), steps({3}));
  // Reading the folder again shows that step 3 had already left the file when step 2 failed.
  MementoHistory::init(dir);
  ASSERT_EQ(MementoHistory::history().size(), 2u);
  EXPECT_EQ(MementoHistory::history()[1]["attributes"]["step"], 2);
}

// What an undo does after restore() (routes put back once SNAT is off) is
// part of it: its failure keeps the record as well; a record that cannot be
// rebuilt is kept and named in the same way.
TEST_F(MementoHistoryTest, FailedFollowUpOrUnknownClassKeepsTheRecord) {
  MementoHistory::init(dir);
  MementoHistory::append(StepMemento(1), true);
  // restore() itself succeeds and is logged; the function passed in runs after it and throws, and
  // that alone keeps the record.
  EXPECT_THROW(MementoHistory::restore_last([] { throw Error("routes not back"); }), UndoFailed);
  EXPECT_EQ(StepMemento::restoreLog(), steps({1}));
  EXPECT_EQ(MementoHistory::history().size(), 1u);
  // The kept record can be undone again, so restore() may run more than once for one record.
  MementoHistory::restore_last([] {});
  EXPECT_TRUE(MementoHistory::isEmpty());

  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // init() reads it.
  std::ofstream(path("memento.json")) << R"([{"classname": "NoSuchMemento", "attributes": {}, "CmdBegin": true}])";
  MementoHistory::init(dir);
  try {
    MementoHistory::rollback_all();
    ADD_FAILURE() << "returned";
  } catch (const UndoFailed& e) {
    EXPECT_EQ(std::string(e.what()), "record 0 NoSuchMemento of " + dir +
                                         "/memento.json was not undone: 'NoSuchMemento'; it is kept for the "
                                         "next --revert");
  }
  EXPECT_EQ(MementoHistory::history().size(), 1u);
}

// A memento whose afterUndone() notes what memento.json holds at that moment.
class FollowUpMemento : public Memento {
 public:
  static constexpr const char* kClassName = "FollowUpMemento";
  explicit FollowUpMemento(std::string file) : file_(std::move(file)) {}
  static std::unique_ptr<FollowUpMemento> fromDict(const Json& a) {
    return std::make_unique<FollowUpMemento>(a.at("file").get<std::string>());
  }
  std::string className() const override { return kClassName; }
  // The path is stored in the record, so the object rebuilt from it still knows which file to
  // read.
  Json toDict() const override { return Json{{"file", file_}}; }
  Json restore() override { return nullptr; }
  void afterUndone() override { seen() = Json::parse(slurp(file_)); }
  // Static, because the undo works on an object rebuilt by fromDict(), not on the one the test
  // passed to append().
  static Json& seen() {
    static Json value;
    return value;
  }

 private:
  std::string file_;
};

// What only the undo needed goes after the record has left the saved file:
// a process killed before then still has both; a failed restore never gets
// there.
TEST_F(MementoHistoryTest, FollowUpRunsOnceTheFileNoLongerHoldsTheRecord) {
  registerMemento<FollowUpMemento>();
  MementoHistory::init(dir);
  MementoHistory::append(StepMemento(1), true);
  MementoHistory::append(FollowUpMemento(path("memento.json")));
  // Null stands for "afterUndone() has not run". The successful undo must replace it with the
  // file's content, which by then lists only step 1; the failed one further down must leave it
  // null.
  FollowUpMemento::seen() = nullptr;
  MementoHistory::restore_last();
  ASSERT_EQ(FollowUpMemento::seen().size(), 1u);
  EXPECT_EQ(FollowUpMemento::seen()[0]["classname"], "StepMemento");

  MementoHistory::append(FollowUpMemento(path("memento.json")));
  FollowUpMemento::seen() = nullptr;
  EXPECT_THROW(MementoHistory::restore_last([] { throw Error("routes not back"); }), UndoFailed);
  EXPECT_TRUE(FollowUpMemento::seen().is_null());
}

TEST_F(MementoHistoryTest, BadFileFailsInitAndKeepsTheLoadedRecords) {
  MementoHistory::init(dir + "/ok");
  appendSteps({true});
  // The second text is cut off and the third is valid JSON but an object where a list is needed.
  // These fail with ValueError, whereas a list whose record lacks its class name fails with
  // KeyError.
  for (const std::string content : {"", "[\n  {\n", "{\"classname\": \"X\"}"}) {
    SCOPED_TRACE(content);
    spit(path("memento.json"), content);
    EXPECT_THROW(MementoHistory::init(dir), ValueError);
    EXPECT_EQ(MementoHistory::history().size(), 1u);
  }
  spit(path("memento.json"), R"([{"attributes": {}, "CmdBegin": true}])");
  EXPECT_THROW(MementoHistory::init(dir), KeyError) << "a record without classname";
  spit(path("memento.json"), R"([{"classname": "StepMemento", "attributes": {"step": 1}}])");
  // A record without its begin mark still loads; the gap only shows when isCmdBegin() asks for the
  // mark.
  MementoHistory::init(dir);
  EXPECT_THROW(MementoHistory::isCmdBegin(), KeyError);
}

}  // namespace
}  // namespace corvane::commands::test
