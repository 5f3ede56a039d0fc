#pragma once
// The route-table AZ clone: every route table that reaches a NAT gateway and
// serves subnets of several AZs keeps the subnets of its first AZ; each
// further AZ gets a new route table copied from the AZ clone of its group
// (tags, routes, gateway-endpoint membership) and its subnets move there.
// The created tables and moved subnets are recorded in one
// RouteTableAzCloneMemento, which undoes them.
//
// The record is kept up to date while the work goes on: it is stored
// (unfinished) before the first change, and every change is written into it
// before its request goes out and again once EC2 has answered, so that a run
// stopped at any point, also between a request and its answer, leaves a
// record of everything it may have changed. A table whose creation was not
// answered is recorded with an empty cloneRtbId, a subnet whose move was not
// answered with an empty assocId; EC2 itself says later what became of them
// (settleRecord). A later run takes an unfinished record up in place; a
// finished one makes the command do nothing.
//
// Everything logs on "corvane.lib.kettlewyn_az_affinity.calvoris". In a dry
// run the EC2 client holds its changes (Ec2Client::holdChanges): nothing
// changing is sent, and nothing of it goes in the record.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/memento_base.hpp"
#include "lib/kettlewyn_az_affinity/mabrenth.hpp"

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::lib::kettlewyn_az_affinity {

inline constexpr const char* kCalvorisLogger = "corvane.lib.kettlewyn_az_affinity.calvoris";

// One subnet moved to a created table: the association that now ties it
// there, and whether it had an association of its own with the source table
// (false: it used the main table implicitly).
struct CloneAssociation {
  std::string assocId;
  std::string subnetId;
  bool explicit_ = false;
  nlohmann::ordered_json toJson() const;  // assocId, subnetId, explicit
  static CloneAssociation fromJson(const nlohmann::ordered_json& record);
};

// One created table: its source table, its id, and the subnets moved to it.
struct RtbChange {
  std::string rtbId;
  std::string cloneRtbId;
  std::vector<CloneAssociation> associations;
  nlohmann::ordered_json toJson() const;  // rtbId, cloneRtbId, associations
  static RtbChange fromJson(const nlohmann::ordered_json& record);
};

nlohmann::ordered_json rtbChangesJson(const std::vector<RtbChange>& changes);
std::vector<RtbChange> rtbChangesOf(const nlohmann::ordered_json& records);

// Stored as {"rtbChanges": [...], "completed": bool}. Restoring undoes the
// changes with the EC2 client of Globals::aws_client_manager.
class RouteTableAzCloneMemento : public core::Memento {
 public:
  static constexpr const char* kClassName = "RouteTableAzCloneMemento";
  RouteTableAzCloneMemento(nlohmann::ordered_json rtbChanges, bool completed)
      : rtbChanges(std::move(rtbChanges)), completed(completed) {}
  // Both keys required, no other accepted; each change must read as an
  // RtbChange (KeyError / TypeError otherwise).
  static std::unique_ptr<RouteTableAzCloneMemento> fromDict(const nlohmann::ordered_json& attributes);
  std::string className() const override { return kClassName; }
  nlohmann::ordered_json toDict() const override;
  // Error when Globals::aws_client_manager is unset.
  nlohmann::ordered_json restore() override;

  nlohmann::ordered_json rtbChanges;
  bool completed;
};

// Where the clone keeps its one record. The preparation binds it to the
// memento history of its step folder.
class CloneRecordStore {
 public:
  virtual ~CloneRecordStore() = default;
  // The newest stored clone record, or no value when the store is empty.
  virtual std::unique_ptr<RouteTableAzCloneMemento> read() = 0;
  virtual void append(const RouteTableAzCloneMemento& memento) = 0;
  // Replaces the newest record by `memento` in one write.
  virtual void replace_last(const RouteTableAzCloneMemento& memento) = 0;
};

// --- EC2 operations ---------------------------------------------------------------

// CreateRouteTable in vpcId with rtb's tags (less "aws:" ones); logs
// "  created <id>". No value in a dry run (nothing sent) and after a refused
// request, logged at ERROR as "  **Error** <text>".
std::optional<std::string> create_route_table(aws::Ec2Client& ec2_client, const std::string& vpcId,
                                              const RouteTable& rtb);

// Copies rtb's routes into table newRtbId (no value: a dry run, nothing
// sent). Each route goes with its destination under the field it came from;
// a route to a gateway endpoint ("vpce-") is not a route EC2 lets anyone
// create: the table joins the endpoint instead (ModifyVpcEndpoint with
// AddRouteTableId), which brings the endpoint's route. A route whose next
// hop matches no known kind logs "  **Error** unsupported route <dest> to
// <target>" and is sent without a target. A refused request logs
// "  **Error** <text>" at ERROR and the next route goes on.
// Destinations listed in `present` are already in the table and are not
// sent again. False when a request was refused.
bool copy_routes(aws::Ec2Client& ec2_client, const std::optional<std::string>& newRtbId,
                 const RouteTable& rtb, const std::vector<std::string>& present = {});

// create_route_table, then (only when a table was made, or in a dry run)
// copy_routes. The new table's id, or no value.
std::optional<std::string> clone_route_table(aws::Ec2Client& ec2_client, const std::string& vpcId,
                                             const RouteTable& rtb);

// Ties subnetId to rtbId: AssociateRouteTable when assocId is no value,
// else ReplaceRouteTableAssociation of assocId. The resulting association
// id; no value in a dry run (nothing sent) or after a failure, logged at
// WARNING as "  **Alert** <text>".
std::optional<std::string> associate_route_table(aws::Ec2Client& ec2_client, const std::string& rtbId,
                                                 const std::optional<std::string>& assocId,
                                                 const std::string& subnetId);

// DisassociateRouteTable; a failure logs "  **Alert** <text>" at WARNING.
// Nothing in a dry run. False after a failure.
bool disassociate_route_table(aws::Ec2Client& ec2_client, const std::string& assocId);

// --- The command ------------------------------------------------------------------

class RouteTableAzCloneCmd {
 public:
  explicit RouteTableAzCloneCmd(aws::Ec2Client& ec2_client) : ec2_client(ec2_client) {}

  // Splits the VPC's shared NAT-reaching tables per AZ (see the top of this
  // file), keeping `store`'s one record up to date. An unfinished record is
  // first settled against EC2 (settleRecord); then a table it holds for an
  // AZ group is taken up (logged "  resumed <id>", missing routes added,
  // the group's remaining subnets moved), whatever subnets it already
  // holds, instead of a second one being made. A finished record in the
  // store: nothing at all happens.
  // A refused request (table, route or subnet move) or another error in one
  // AZ group leaves the record unfinished and the next group goes on; a
  // group whose routes were not all copied moves no subnet, so that no
  // subnet lands on a table without its routes. True when the record was
  // stored finished; false when a re-run has to finish it. Errors outside
  // the groups (discovery, the store) reach the caller with the record as
  // far as it got.
  [[nodiscard]] bool clone(const std::string& vpcId, CloneRecordStore& store);

  // Undoes `changes` in order, from what EC2 holds now: the clone table's
  // live associations are read first, and each subnet on it goes back
  // (explicit ones re-associated with the source table, implicit ones
  // released to the main table); a live subnet the record lacks goes back
  // as the source table had it (implicitly when the source is the main
  // table). A subnet the record names that is no longer on the clone needs
  // nothing. Then the table is deleted ("  delete clone <id>"); a table
  // that is gone already logs "  **Alert** <id> does not exist (any more)".
  // A change recorded without a table id (its creation never answered)
  // deletes the unrecorded AZ copy of its source table, if one exists.
  // A refused request logs "  **Alert** <text>" and the next change goes
  // on; afterwards the undo raises corvane::Error, so that the record stays
  // for a later attempt (which finds what was undone already).
  void restore(const std::vector<RtbChange>& changes);

  aws::Ec2Client& ec2_client;
  std::vector<RtbChange> rtbChanges;

 private:
  // The position among the first `earlier` changes of a recorded table of
  // source rtbId that still exists under cloneName (whatever subnets it
  // holds); `present` gets the destinations it already holds.
  std::optional<std::size_t> takeUpRecordedClone(const std::string& rtbId, const std::string& cloneName,
                                                 std::size_t earlier, std::set<std::size_t>& takenUp,
                                                 std::vector<std::string>& present);

  // Brings the unanswered entries of an unfinished record up to date with
  // EC2: a table recorded without an id takes the id of its unrecorded AZ
  // copy, or leaves the record when none was made; a subnet recorded
  // without an association takes its live association with the clone, or
  // leaves the record when the move did not happen. True when anything
  // changed.
  bool settleRecord();
};

}  // namespace corvane::lib::kettlewyn_az_affinity
