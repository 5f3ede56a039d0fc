/*
 * Checks how a JSON value is saved as a memento, rebuilt from its stored record and carried
 * through the history file to a later run. The command refers to the caller's value until save()
 * copies it, so the moment of saving decides which changes are kept.
 */
#include <gtest/gtest.h>

#include "commands/history.hpp"
#include "lib/harnoppe.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

using lib::SaveStateCmd;
using lib::SaveStateMemento;
using SaveStateTest = FrameworkTest;

TEST_F(SaveStateTest, MementoKeepsACopyTakenAtSave) {
  Json natgws = Json::array({Json{{"nat_gw_id", "nat-1"}}});
  SaveStateCmd cmd(natgws);
  // The command sees this change because it holds a reference, so the value must outlive the
  // command.
  natgws.push_back(Json{{"nat_gw_id", "nat-2"}});  // before save(): kept
  auto memento = cmd.save();
  natgws[0]["nat_gw_id"] = "changed";  // after save(): not kept
  natgws.push_back(Json{{"nat_gw_id", "nat-3"}});

  const Json expected = Json::array({Json{{"nat_gw_id", "nat-1"}}, Json{{"nat_gw_id", "nat-2"}}});
  EXPECT_EQ(memento->toDict(), (Json{{"state", expected}}));
  EXPECT_EQ(memento->restore(), expected);
}

TEST_F(SaveStateTest, CommandRestoreIsTheVeryValueAndGetStateIsACopy) {
  Json value = Json::array({1, 2});
  SaveStateCmd cmd(value);
  // Comparing addresses rules out an equal copy.
  EXPECT_EQ(&cmd.restore(), &value);

  SaveStateMemento memento(value);
  Json copy = memento.getState();
  copy.push_back(3);
  EXPECT_EQ(memento.state(), Json::array({1, 2}));
  EXPECT_EQ(memento.restore(), Json::array({1, 2}));
}

TEST_F(SaveStateTest, RebuiltFromStoredRecord) {
  // An empty array, null and a nested object must each come back as themselves, so null is a valid
  // state and differs from a missing one.
  const std::vector<Json> states = {Json::array(), nullptr, Json{{"k", Json::array({1.5, "x"})}}};
  for (const auto& state : states) {
    SCOPED_TRACE(state.dump());
    auto m = Memento::rebuild("SaveStateMemento", Json{{"state", state}});
    EXPECT_EQ(m->restore(), state);
  }
  // The record must hold exactly the expected attributes: a missing "state" and an extra "x" are
  // both refused.
  EXPECT_THROW(Memento::rebuild("SaveStateMemento", Json::object()), TypeError);
  EXPECT_THROW(Memento::rebuild("SaveStateMemento", Json{{"state", 1}, {"x", 2}}), TypeError);
}

TEST_F(SaveStateTest, CarriedToALaterRunThroughTheMementoHistory) {
  MementoHistory::init(dir);
  const Json natgws = Json::array({Json{{"nat_gw_id", "nat-1"}, {"az", "eu-west-1a"}}});
  SaveStateCmd cmd(natgws);
  MementoHistory::append(*cmd.save(), true);

  // A later run reads the folder again and takes the newest memento.
  resetProcessState();
  // Stored records are rebuilt by class name, so the classes must be registered again after the
  // reset and before the history is read.
  registerAllMementos();
  MementoHistory::init(dir);
  auto last = MementoHistory::read_last();
  ASSERT_NE(last, nullptr);
  ASSERT_EQ(last->className(), "SaveStateMemento");
  EXPECT_EQ(last->restore(), natgws);

  // Rolled back like any other step: the record leaves, nothing else changes.
  EXPECT_EQ(MementoHistory::rollback_command_group(), 1);
  EXPECT_TRUE(MementoHistory::isEmpty());
  // Rolling back the last record keeps the file, now holding an empty list.
  EXPECT_EQ(slurp(path("memento.json")), "[]\n");
  EXPECT_EQ(listFolder(dir), std::vector<std::string>{"memento.json"});
}

}  // namespace
}  // namespace corvane::commands::test
