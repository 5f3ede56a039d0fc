/*
 * Checks the helpers that read members of a record: which give the member itself, which give a
 * fallback, and which error each raises. Most tests read the shared constant kRecord, whose
 * members cover the different kinds of value. Failures are turned into one line of kind and
 * message, by raised() or by a local try block, so a table row can state the full outcome. The
 * helpers differ mainly in how they treat a missing member, no value and empty text, and the tests
 * set these cases side by side.
 */
#include "core/record_access.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <typeinfo>

#include "platform/base/error.hpp"

namespace corvane::core {
namespace {

// The kind and text of what `fn` raises, "none" when it raises nothing.
std::string raised(const std::function<void()>& fn) {
  // Only these three kinds are turned into text. Any other exception leaves the function and fails
  // the test that called it.
  try {
    fn();
  } catch (const KeyError& e) {
    return std::string("KeyError ") + e.what();
  } catch (const TypeError& e) {
    return std::string("TypeError ") + e.what();
  } catch (const IndexError& e) {
    return std::string("IndexError ") + e.what();
  }
  return "none";
}

// Being at namespace scope, the record can be used by the table's lambdas without a capture. It is
// const, so no test can change it for the next.
const Record kRecord = Record::parse(R"({
  "VpcId": "vpc-1", "Count": 3, "State": null,
  "Routes": [{"DestinationCidrBlock": "10.0.0.0/8"}], "Empty": [], "Tags": {"k": "v"}
})");

TEST(RecordAccess, FoundMembersAreTheRecordsOwn) {
  // Addresses are compared, not values: an equal copy would pass a comparison of values but fail
  // here. The reference is valid only as long as the record it points into.
  EXPECT_EQ(&member(kRecord, "Routes"), &kRecord["Routes"]);
  EXPECT_EQ(&listMember(kRecord, "Routes"), &kRecord["Routes"]);
  EXPECT_EQ(findMember(kRecord, "Count"), &kRecord["Count"]);
  EXPECT_EQ(findMember(kRecord, "Absent"), nullptr);
  EXPECT_EQ(textMember(kRecord, "VpcId"), "vpc-1");
  EXPECT_EQ(&firstOf(kRecord["Routes"]), &kRecord["Routes"][0]);
  EXPECT_TRUE(member(kRecord, "State").is_null());

  // The writable forms hand out the member itself.
  Record copy = kRecord;
  // The changes go to a copy, and reading them back through it shows that they reached the record:
  // Routes grows from one item to two, and Count turns from 3 to 4.
  listMember(copy, "Routes").push_back(1);
  member(copy, "Count") = 4;
  EXPECT_EQ(copy["Routes"].size(), 2u);
  EXPECT_EQ(copy["Count"], 4);
}

TEST(RecordAccess, FailuresTellKindAndKey) {
  struct Case {
    const char* name;
    std::function<void()> call;
    const char* expected;
  };
  // The list has a single item, so position 0 is valid and itemOf(list, 1) is the first one past
  // the end.
  const Record list = Record::array({1});
  const Record text = "x";
  // Three refusals are kept apart: a container that is no mapping gives a TypeError naming its
  // kind, an absent key a KeyError, and a present member of the wrong kind a TypeError naming the
  // key. The caller's own message for firstOf replaces only the text for an empty list; a boolean
  // still gives the usual TypeError. The optional forms forgive absence, but not a wrong kind or a
  // container that is no mapping.
  const Case cases[] = {
      {"absent key", [] { member(kRecord, "Absent"); }, "KeyError 'Absent'"},
      {"absent text", [] { textMember(kRecord, "Absent"); }, "KeyError 'Absent'"},
      {"absent list", [] { listMember(kRecord, "Absent"); }, "KeyError 'Absent'"},
      {"look-up in a list", [&] { member(list, "VpcId"); },
       "TypeError cannot look up 'VpcId' in a list: a mapping is needed"},
      {"find in text", [&] { findMember(text, "VpcId"); },
       "TypeError cannot look up 'VpcId' in text: a mapping is needed"},
      {"look-up in no value", [] { member(Record(), "VpcId"); },
       "TypeError cannot look up 'VpcId' in no value: a mapping is needed"},
      {"text that is a number", [] { textMember(kRecord, "Count"); },
       "TypeError 'Count' holds a number: text is needed"},
      {"text that is no value", [] { textMember(kRecord, "State"); },
       "TypeError 'State' holds no value: text is needed"},
      {"list that is a mapping", [] { listMember(kRecord, "Tags"); },
       "TypeError 'Tags' holds a mapping: a list is needed"},
      {"first of an empty list", [] { firstOf(kRecord["Empty"]); },
       "IndexError list index out of range"},
      {"first of an empty list, named", [] { firstOf(kRecord["Empty"], "no subnet subnet-1"); },
       "IndexError no subnet subnet-1"},
      {"first of a boolean, named", [] { firstOf(Record(true), "no subnet subnet-1"); },
       "TypeError cannot take position 0 of a boolean: a list is needed"},
      {"position past the end", [&] { itemOf(list, 1); }, "IndexError list index out of range"},
      {"position in text", [&] { itemOf(text, 0); },
       "TypeError cannot take position 0 of text: a list is needed"},
      {"first of a boolean", [] { firstOf(Record(true)); },
       "TypeError cannot take position 0 of a boolean: a list is needed"},
      {"present text that is a number", [] { presentText(kRecord, "Count"); },
       "TypeError 'Count' holds a number: text is needed"},
      // A member that may be absent is still refused when it holds another kind.
      {"optional text that is a number", [] { optionalText(kRecord, "Count"); },
       "TypeError 'Count' holds a number: text is needed"},
      {"optional text that is a list", [] { optionalText(kRecord, "Routes"); },
       "TypeError 'Routes' holds a list: text is needed"},
      {"nullable text that is missing", [] { nullableText(kRecord, "Absent"); }, "KeyError 'Absent'"},
      {"text or default that is a mapping", [] { textOr(kRecord, "Tags", "x"); },
       "TypeError 'Tags' holds a mapping: text is needed"},
      {"list or empty that is text", [] { listOrEmpty(kRecord, "VpcId"); },
       "TypeError 'VpcId' holds text: a list is needed"},
      {"boolean or default that is a number", [] { booleanOr(kRecord, "Count", false); },
       "TypeError 'Count' holds a number: a boolean is needed"},
      {"whole number or default that is text", [] { integerOr(kRecord, "VpcId", 0); },
       "TypeError 'VpcId' holds text: a whole number is needed"},
      {"optional look-up in a list", [&] { optionalText(list, "VpcId"); },
       "TypeError cannot look up 'VpcId' in a list: a mapping is needed"},
  };
  for (const Case& c : cases) EXPECT_EQ(raised(c.call), c.expected) << c.name;
}

// An absent member, no value and empty text all mean "none": EC2 leaves an
// unset member out, other servers send it empty.
TEST(RecordAccess, PresentTextIsNonEmptyTextOnly) {
  // One address holds all the variants: real text, empty text, null and, through the key Absent,
  // no member at all. Only the first gives a value.
  const Record address = Record::parse(
      R"({"PublicIp": "1.1.1.1", "NetworkInterfaceId": "", "InstanceId": null, "AssociationId": "eipassoc-1"})");
  EXPECT_EQ(presentText(address, "AssociationId"), "eipassoc-1");
  EXPECT_EQ(presentText(address, "NetworkInterfaceId"), std::nullopt);
  EXPECT_EQ(presentText(address, "InstanceId"), std::nullopt);
  EXPECT_EQ(presentText(address, "Absent"), std::nullopt);
}

// Missing and no value are "absent" alike; empty text is text; a present
// member of the asked kind is returned as it is.
TEST(RecordAccess, AbsentMembersGiveNoneOrTheFallback) {
  // Gone is present but null, which sets it apart from Absent. Big is 2^64 - 1, more than a signed
  // 64-bit number can hold.
  const Record r = Record::parse(R"({"Name": "", "Gone": null, "Main": true, "Code": 200,
                                     "Big": 18446744073709551615, "Half": 1.5, "Flag": true})");
  EXPECT_EQ(optionalText(kRecord, "VpcId"), "vpc-1");
  EXPECT_EQ(optionalText(kRecord, "State"), std::nullopt);
  EXPECT_EQ(optionalText(kRecord, "Absent"), std::nullopt);
  EXPECT_EQ(optionalText(r, "Name"), "") << "unlike presentText, empty text is text";
  // nullableText accepts null but not a missing member: State gives none here, while an absent key
  // raises a KeyError in the table above.
  EXPECT_EQ(nullableText(kRecord, "State"), std::nullopt);
  EXPECT_EQ(nullableText(kRecord, "VpcId"), "vpc-1");

  EXPECT_EQ(textOr(kRecord, "VpcId", "none"), "vpc-1");
  EXPECT_EQ(textOr(r, "Gone", "none"), "none");
  EXPECT_EQ(textOr(r, "Absent", "no"), "no");
  // A present list is returned by reference and not copied, so the addresses match. For null or a
  // missing member the result equals an empty list, which callers can loop over without a check.
  EXPECT_EQ(&listOrEmpty(kRecord, "Routes"), &kRecord["Routes"]);
  EXPECT_EQ(listOrEmpty(r, "Gone"), Record::array());
  EXPECT_EQ(listOrEmpty(r, "Absent"), Record::array());
  EXPECT_TRUE(booleanOr(r, "Main", false));
  EXPECT_FALSE(booleanOr(r, "Gone", false));
  EXPECT_EQ(integerOr(r, "Code", 0), 200);
  EXPECT_EQ(integerOr(r, "Absent", 7), 7);

  // A boolean is no whole number, nor is one with a fraction or one past the
  // range (which must not come back wrapped round to -1).
  for (const char* key : {"Flag", "Half", "Big"})
    EXPECT_THROW(integerOr(r, key, 0), TypeError) << key;
  // The reader for settings keeps the same range rule as integerOr, though it takes no fallback.
  EXPECT_THROW(integerSetting(r, "Big"), TypeError);
}

// A folder setting (log_output_path, terraform_output) is text or a number
// naming the folder; what names no folder is refused naming the setting.
TEST(RecordAccess, FolderSettingIsTextOrANumber) {
  struct Row {
    const char* name;
    Record value;
    std::string result;  // the folder, or the kind and text of the refusal
  };
  // Numbers become the text they would be written as, so 2024 names the folder "2024". Empty text
  // is of the right kind but has no usable value, hence a ValueError where the wrong kinds give a
  // TypeError.
  const Row rows[] = {
      {"text", "/srv/corvane", "/srv/corvane"},
      {"a whole number", 2024, "2024"},
      {"a number with a fraction", 1.5, "1.5"},
      {"no value", nullptr, "TypeError setting 'log_output_path' holds no value: text or a number is needed"},
      {"a list", Record::array({"x"}),
       "TypeError setting 'log_output_path' holds a list: text or a number is needed"},
      {"a mapping", Record{{"x", 1}},
       "TypeError setting 'log_output_path' holds a mapping: text or a number is needed"},
      {"empty text", "", "ValueError setting 'log_output_path' is empty: text is needed"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Holds either the folder or the refusal, so one comparison serves both sorts of row. A row
    // that should be refused but is accepted shows up as a folder name in place of the error text.
    std::string got;
    try {
      got = folderSettingText("log_output_path", row.value);
    } catch (const TypeError& e) {
      got = std::string("TypeError ") + e.what();
    } catch (const ValueError& e) {
      got = std::string("ValueError ") + e.what();
    }
    EXPECT_EQ(got, row.result);
  }
}

}  // namespace
}  // namespace corvane::core
