/*
 * Checks how commands and mementos are declared, registered and rebuilt. The static assertions
 * cover commands at compile time. The other tests go through the registry: registerMemento()
 * enters a class under its name, and Memento::rebuild() looks the name up and makes an object from
 * stored attributes, which toDict() must give back unchanged. The registry belongs to the whole
 * process, so what a test finds there depends on the resets and registrations before it.
 */
#include <gtest/gtest.h>

#include <type_traits>

#include "commands/ismordan.hpp"
#include "lib/harnoppe.hpp"
#include "platform/base/process_state.hpp"
#include "support.hpp"

namespace corvane::commands::test {
namespace {

// Leaves undo() pure, so the type stays abstract; the next one overrides both methods and can be
// created. Neither is ever instantiated, as the assertions below only ask about the types.
struct OnlyExecute : AbstractCommand {
  void execute() override {}
};
struct Both : AbstractCommand {
  void execute() override {}
  void undo() override {}
};
static_assert(std::is_abstract_v<AbstractCommand>);
static_assert(std::is_abstract_v<OnlyExecute>, "a command without undo() cannot be created");
static_assert(!std::is_abstract_v<Both>);

// A memento derived from another memento class: registered under its own
// name, beside its parent.
class DerivedStepMemento : public StepMemento {
 public:
  // The name differs from the parent's, so registering this class adds an entry and does not
  // replace the one for StepMemento.
  static constexpr const char* kClassName = "DerivedStepMemento";
  using StepMemento::StepMemento;
  static std::unique_ptr<DerivedStepMemento> fromDict(const Json& a) {
    // The known attributes are taken one by one, and finish() comes after the last of them. From
    // {"step": 2} this takes step 2 and the default false for fail.
    MementoArgs args(kClassName, a);
    auto step = args.take("step");
    auto fail = args.take("fail", false);
    args.finish();
    return std::make_unique<DerivedStepMemento>(step, fail.get<bool>());
  }
  // Without this override the object would report the parent's name, and its record would be
  // rebuilt as a StepMemento.
  std::string className() const override { return kClassName; }
};

// Same class name as StepMemento, different class: the one registered last
// is the one stored records rebuild into.
class OtherStepMemento : public Memento {
 public:
  static constexpr const char* kClassName = "StepMemento";
  // Ignores the attributes, so it accepts even an empty record, which StepMemento refuses for want
  // of a step.
  static std::unique_ptr<OtherStepMemento> fromDict(const Json&) {
    return std::make_unique<OtherStepMemento>();
  }
  std::string className() const override { return kClassName; }
  Json toDict() const override { return Json::object(); }
  // A value that shows which of the two classes was built, since both give the same class name.
  Json restore() override { return "other"; }
};

TEST(MementoRegistryTest, FreshProcessHasEmptyRegistryAndStartUpFillsIt) {
  // This test has no fixture to prepare the process, so it clears the registry itself, and clears
  // it again at the end to leave no classes behind.
  resetProcessState();
  EXPECT_TRUE(Memento::class_map().empty());
  registerAllMementos();
  EXPECT_EQ(Memento::class_map().count("SaveStateMemento"), 1u);
  // The base class is not entered, only classes that can be rebuilt.
  EXPECT_EQ(Memento::class_map().count("Memento"), 0u);
  resetProcessState();
}

using MementoFactoryTest = FrameworkTest;

TEST_F(MementoFactoryTest, DerivedClassRegistersUnderItsOwnNameAndParentStays) {
  registerMemento<DerivedStepMemento>();
  auto parent = Memento::rebuild("StepMemento", Json{{"step", 1}});
  auto child = Memento::rebuild("DerivedStepMemento", Json{{"step", 2}});
  EXPECT_EQ(parent->className(), "StepMemento");
  EXPECT_EQ(child->className(), "DerivedStepMemento");
}

TEST_F(MementoFactoryTest, LastRegistrationOfANameWins) {
  registerMemento<OtherStepMemento>();
  auto m = Memento::rebuild("StepMemento", Json::object());
  EXPECT_EQ(m->restore(), "other");
}

TEST_F(MementoFactoryTest, RebuildFromStoredAttributesGivesTheSameRecord) {
  const Json spoke = Json::parse(
      R"({"gw_private_ip":"10.0.0.5","gw_name":"spoke-1","gw_public_ip":"3.3.3.3",)"
      R"("gw_subnet_id":"subnet-1","gw_subnet_cidr":"10.0.0.0/24"})");
  // Each record is complete, with optional attributes written out. StepMemento needs "fail" here
  // because toDict() writes it even when it was left out, and {"step": 7} alone would not come
  // back equal.
  const std::vector<std::pair<std::string, Json>> cases = {
      {"HsSpokeCreateMemento", Json{{"spoke_info", spoke}}},
      {"SaveStateMemento", Json{{"state", Json::array({Json{{"a", 1}}, nullptr, "t\u00e9"})}}},
      {"StepMemento", Json{{"step", 7}, {"fail", false}}},
  };
  for (const auto& [name, attributes] : cases) {
    SCOPED_TRACE(name);
    auto m = Memento::rebuild(name, attributes);
    EXPECT_EQ(m->className(), name);
    EXPECT_EQ(m->toDict(), attributes);
    EXPECT_EQ(m->toDict().dump(), attributes.dump()) << "member order kept";
  }
}

TEST_F(MementoFactoryTest, RebuildRefusesUnknownClassAndAttributesTheClassDoesNotTake) {
  // An unknown class is a KeyError, while attributes that the class does not take are a TypeError.
  EXPECT_THROW(Memento::rebuild("NoSuchMemento", Json::object()), KeyError);
  struct Case {
    const char* name;
    Json attributes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"missing required", Json{{"fail", true}}, "StepMemento: missing required attribute 'step'"},
      {"unknown entry", Json{{"step", 1}, {"colour", "red"}},
       "StepMemento: unexpected attribute 'colour'"},
      {"not a record", Json::array({1}), "StepMemento: the attribute record is not a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Memento::rebuild("StepMemento", c.attributes);
      ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST_F(MementoFactoryTest, DefaultOfAnOptionalAttributeApplies) {
  auto m = Memento::rebuild("StepMemento", Json{{"step", 3}});
  EXPECT_EQ(m->toDict(), (Json{{"step", 3}, {"fail", false}}));
}

// The library mementos take their text attributes one way: a value of another
// kind is refused with the same text in every library, and an absent version
// reads as "v1".
TEST_F(MementoFactoryTest, LibraryMementosRefuseTextAttributesOfOtherKinds) {
  struct Case {
    const char* name;
    const char* className;
    Json attributes;
    const char* message;
  };
  // In each row one attribute has the wrong kind and is the one the message names. A version that
  // is present but null is refused, unlike one left out. In the last row the null bucket is
  // accepted, and the numeric tag is what fails.
  const std::vector<Case> cases = {
      {"NAT gateway id a number", "NatGwDeleteMemento",
       Json{{"nat_gw_id", 5}, {"vpc_id", "vpc-1"}, {"backupdir", "b"}},
       "NatGwDeleteMemento: 'nat_gw_id' is not a text"},
      {"version without a value", "NatGwDeleteV2Memento",
       Json{{"nat_gw_id", "nat-1"}, {"vpc_id", "vpc-1"}, {"subnet_id", "subnet-1"}, {"az", "a"},
            {"backupdir", "b"}, {"version", nullptr}},
       "NatGwDeleteV2Memento: 'version' is not a text"},
      {"spoke gateway name a list", "SnatEnableMemento", Json{{"spoke_gw_name", Json::array({1})}},
       "SnatEnableMemento: 'spoke_gw_name' is not a text"},
      {"gateway size true", "ResizeSpokeGatewayMemento",
       Json{{"spoke_gw_name", "gw"}, {"from_gw_size", true}, {"to_gw_size", "t3.small"}},
       "ResizeSpokeGatewayMemento: 'from_gw_size' is not a text"},
      {"snapshot tag a number", "SnapshotRTMemento",
       Json{{"backupdir", "b"}, {"vpc_id", "vpc-1"}, {"nat_gw_infos", Json::array()}, {"s3_bucket", nullptr},
            {"tag", 7}},
       "SnapshotRTMemento: 'tag' is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      Memento::rebuild(c.className, c.attributes);
      ADD_FAILURE() << "no error";
    } catch (const TypeError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // No version is given here, yet toDict() lists it as "v1", so the default becomes part of the
  // record when it is saved again.
  auto m = Memento::rebuild("NatGwDeleteMemento", Json{{"nat_gw_id", "nat-1"}, {"vpc_id", "vpc-1"}, {"backupdir", "b"}});
  EXPECT_EQ(m->toDict(), (Json{{"nat_gw_id", "nat-1"}, {"vpc_id", "vpc-1"}, {"backupdir", "b"}, {"version", "v1"}}));
}

}  // namespace
}  // namespace corvane::commands::test
