#include "commands/natgw_records.hpp"

#include <string>

#include "commands/history.hpp"
#include "core/Globals.hpp"
#include "core/record_access.hpp"
#include "platform/base/error.hpp"

namespace corvane::commands {

namespace {

bool holds(const Json& value, unsigned kinds) {
  if (value.is_string()) return (kinds & kText) != 0;
  if (value.is_null()) return (kinds & kNoValue) != 0;
  if (value.is_number()) return (kinds & kNumber) != 0;
  if (value.is_object()) return (kinds & kNatgwRecord) != 0;
  return false;
}

std::string wanted(unsigned kinds) {
  std::string out;
  const auto add = [&out](const char* word) { out += (out.empty() ? "" : " or ") + std::string(word); };
  if (kinds & kNatgwRecord) add("a NAT gateway record");
  if (kinds & kText) add("text");
  if (kinds & kNumber) add("a number");
  if (kinds & (kNoValue | kAbsent)) add("no value");
  return out;
}

// Checks `record` against `members`; `where` names the record and `prefix`
// the path of the member above it ("target_spoke." in a nested record).
void checkRecord(const Json& record, const std::vector<RecordMember>& members, const RecordShape& shape,
                 const std::string& where, const std::string& prefix) {
  for (const RecordMember& m : members) {
    if (m.unless) {
      const Json* other = core::findMember(record, m.unless);
      if (other && holds(*other, m.unlessKinds)) continue;
    }
    const std::string name = prefix + m.name;
    const Json* value = core::findMember(record, m.name);
    if (value == nullptr) {
      if (m.kinds & kAbsent) continue;
      throw ValueError(where + " lacks '" + name + "'");
    }
    if (!holds(*value, m.kinds)) {
      throw ValueError(where + " holds " + core::kindOf(*value) + " under '" + name + "' where " +
                       wanted(m.kinds) + " belongs");
    }
    if (value->is_object()) checkRecord(*value, shape.nested, shape, where, name + ".");
  }
}

// A record of a private NAT gateway, as a discovery of an earlier version
// wrote one: a NAT gateway of its own (not a virtual one) whose eip is null
// or empty. Nothing a mode does with a record may touch such a NAT gateway,
// and a record taken for another one would move or delete that one.
void refusePrivateRecord(const Json& record, const std::string& where) {
  const Json* id = core::findMember(record, "nat_gw_id");
  const Json* eip = core::findMember(record, "eip");
  if (!id || !id->is_string() || !eip || !(eip->is_null() || *eip == Json(""))) return;
  if (id->get<std::string>().rfind(core::Globals::VIRTUAL_NATGW, 0) == 0) return;
  throw ValueError(where + " names NAT gateway " + id->get<std::string>() +
                   " without an EIP: a private NAT gateway is left in place, and no record of one is taken");
}

}  // namespace

const std::vector<RecordMember>& deletedNatgwMembers() {
  static const std::vector<RecordMember> members = {
      {"nat_gw_id", kText}, {"subnet_id", kText}, {"eip", kText | kNoValue}};
  return members;
}

RecordShape preMergeShape(unsigned bpsKinds) {
  RecordShape shape{deletedNatgwMembers(), {}};
  shape.members.push_back({"az", kText});
  shape.members.push_back({"subnet_cidr", kText | kNoValue});
  shape.members.push_back({"initial_size", kText | kNoValue});
  shape.members.push_back({"bps", bpsKinds});
  return shape;
}

void checkNatgwRecords(const Json& records, const std::string& path, const RecordShape& shape) {
  for (std::size_t i = 0; i < records.size(); ++i) {
    const std::string where = "command 0 of " + path + ": record " + std::to_string(i);
    if (!records[i].is_object())
      throw ValueError(where + " is " + core::kindOf(records[i]) + " where a NAT gateway record belongs");
    checkRecord(records[i], shape.members, shape, where, "");
    refusePrivateRecord(records[i], where);
  }
}

void checkStoredNatgws(const RecordShape& shape, CommandHistory::NoRecords noRecords) {
  checkNatgwRecords(CommandHistory::get_discovered_natgws(noRecords), CommandHistory::backup_dir() + "/history.json",
                    shape);
}

}  // namespace corvane::commands
