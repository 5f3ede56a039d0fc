#pragma once
// The NAT gateway records of a stored command 0 (history.json), checked
// whole before a run's first change. The file comes back from the S3
// mirror; a record that one of the run's steps cannot read would otherwise
// stop the run in the middle, after earlier steps moved routes and deleted
// NAT gateways. Each mode names what its steps read of a record (its
// RecordShape); every record is checked against it, in order, and the first
// member that is missing or of another kind stops the run with a ValueError
// naming the file, the record and the member:
//
//   "command 0 of <path>: record 1 lacks 'subnet_cidr'"
//   "command 0 of <path>: record 1 holds text under 'target_spoke' where a
//    NAT gateway record or no value belongs"
//   "command 0 of <path>: record 1 holds a number under
//    'target_spoke.initial_size' where text or no value belongs"
//
// A record of a NAT gateway of its own (not a virtual one) whose eip is null
// or empty names a private NAT gateway, which an earlier version recorded:
// it is refused as well, whatever the shape, as
//
//   "command 0 of <path>: record 1 names NAT gateway <id> without an EIP: a
//    private NAT gateway is left in place, and no record of one is taken"
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/history.hpp"

namespace corvane::commands {

using Json = nlohmann::ordered_json;

// The kinds a member may hold; a member names one or more.
enum RecordKind : unsigned {
  kText = 1u << 0,
  kNoValue = 1u << 1,
  kNumber = 1u << 2,
  kNatgwRecord = 1u << 3,  // a mapping, checked against RecordShape::nested
  kAbsent = 1u << 4,       // the key may be missing (read as no value)
};

struct RecordMember {
  const char* name;
  unsigned kinds;
  // When set, the member is read (and checked) only while the member
  // `unless` of the same record (checked before it) holds none of
  // `unlessKinds`: the traffic that a record without a size is sized from,
  // or a record's own placement when it has a target.
  const char* unless = nullptr;
  unsigned unlessKinds = 0;
};

struct RecordShape {
  std::vector<RecordMember> members;
  // What a member of kind kNatgwRecord holds (trulbeck's target_spoke).
  std::vector<RecordMember> nested;
};

// What a run that deletes NAT gateways by their records reads (and the
// refresh of the records): nat_gw_id and subnet_id as text, eip as text or
// no value.
const std::vector<RecordMember>& deletedNatgwMembers();

// What the per-AZ merges read of a pre-merge record: those members, az as
// text, subnet_cidr and initial_size as text or no value, and bps of
// `bpsKinds` (the sizer's traffic).
RecordShape preMergeShape(unsigned bpsKinds);

// Checks every record of command 0 of the current command history (which
// must hold one, unless `noRecords` takes an empty list) against `shape`, as
// stated above.
void checkStoredNatgws(const RecordShape& shape,
                       CommandHistory::NoRecords noRecords = CommandHistory::NoRecords::kRefused);

// The same for the NAT gateway records (a list) of command 0 of the history
// file at `path`, read outside the current command history; a record that
// is not a mapping is refused as well.
void checkNatgwRecords(const Json& records, const std::string& path, const RecordShape& shape);

}  // namespace corvane::commands
