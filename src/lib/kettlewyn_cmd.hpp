#pragma once
// The route table library's commands and mementos:
//   SnapshotRTCmd / SnapshotRTMemento          snapshot; undo re-points the
//                                              routes to the NAT gateways now
//                                              serving the recorded subnets
//                                              and EIPs, then sets the
//                                              snapshot folder aside (tag not
//                                              empty), removed once the record
//                                              has left memento.json
//   SnapshotRTOnlyCmd / SnapshotRTOnlyMemento  snapshot; undo removes the folder
//   SnapshotRTCmdV2 / SnapshotRTMementoV2      the first pair for NatGwInfo
//                                              objects, layout "v2"
//   NatGwTrafficCmd(V2) / NatGwTrafficMemento  moves a NAT gateway's snapshot
//                                              routes to the NAT gateway of
//                                              another subnet, and back
//   RouteTableCleanupCmd / RouteTableCleanupMemento
//                                              removes non-default NAT routes;
//                                              undo does nothing (an earlier
//                                              snapshot brings them back)
// A snapshot folder is never removed in a dry run (the line is logged).
//
// Every snapshot step leaves its folder in place, an empty one when no route
// table used the NAT gateways. The undo of a tagged snapshot renames the
// folder to <folder>.undone once every route is back, and the memento
// removes that only after its record has left memento.json: a process killed
// in between finds, on the next --revert, the folder set aside and the undo
// done, instead of a missing snapshot. A set-aside folder left by a kill after
// the save is removed by the next snapshot of the same tag, before anything
// could take it for that snapshot's undo.
//
// Before a revert undoes anything, addToUndoPlan() of these mementos names
// the snapshot folders their undo puts routes back from, and where their
// records place each NAT gateway; the revert checks that against the VPC's
// live routes (kettlewyn_revert.hpp). Records that an earlier version wrote
// with the attribute "route_tables" are read, the attribute ignored.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/memento_base.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/quorrel.hpp"

namespace corvane::lib::kettlewyn {

class SnapshotRTCmd {
 public:
  // nat_gw_infos: a list of NAT gateway records (nat_gw_id, subnet_id, eip,
  // ...), kept whole.
  SnapshotRTCmd(aws::Ec2Client& ec2_client, std::string backupdir, std::string vpc_id, Json nat_gw_infos,
                Json s3_bucket, std::string tag, std::string version = "v1");
  virtual ~SnapshotRTCmd() = default;

  // The banner, then backupAllRtbs for the records' ids (no route-table
  // tag); the memento of the object's class. Errors of the snapshot reach
  // the caller, with no memento.
  std::unique_ptr<core::Memento> execute();
  // Re-points the snapshot routes of each record to the NAT gateway now
  // serving its subnet and EIP, then sets the snapshot folder aside when the
  // tag is not empty (a folder that cannot be set aside raises). Found set
  // aside already, and the folder gone: the routes are back, nothing is sent.
  virtual void restore();
  // Removes the set-aside folder of an undone snapshot; a failure is an
  // Alert.
  void removeSetAside();
  // Removes the snapshot folder of the command's layout; with an empty tag
  // (the whole rt folder) it removes nothing and logs an Alert.
  void deleteSnapshot();

  std::string folder() const;
  std::string repointBase() const;

  aws::Ec2Client& ec2_client;
  std::string backupdir;
  std::string vpc_id;
  Json nat_gw_infos;
  Json s3_bucket;
  std::string tag;
  std::string version;

 protected:
  virtual const char* className() const { return "SnapshotRTCmd"; }
  virtual std::unique_ptr<core::Memento> saveMemento() const;
};

class SnapshotRTOnlyCmd : public SnapshotRTCmd {
 public:
  using SnapshotRTCmd::SnapshotRTCmd;
  // The banner, then deleteSnapshot(); no route changes.
  void restore() override;

 protected:
  const char* className() const override { return "SnapshotRTOnlyCmd"; }
  std::unique_ptr<core::Memento> saveMemento() const override;
};

class SnapshotRTCmdV2 {
 public:
  SnapshotRTCmdV2(aws::Ec2Client& ec2_client, std::string backupdir, std::string vpc_id,
                  quorrel::NatGwInfoList nat_gw_infos, Json s3_bucket, std::string tag);
  std::unique_ptr<core::Memento> execute();
  void restore();
  void removeSetAside();
  void deleteSnapshot();

  aws::Ec2Client& ec2_client;
  std::string backupdir;
  std::string vpc_id;
  quorrel::NatGwInfoList nat_gw_infos;
  Json s3_bucket;
  std::string tag;
};

// Shared by the three snapshot mementos.
class SnapshotMementoBase : public core::Memento {
 public:
  SnapshotMementoBase(std::string backupdir, std::string vpc_id, Json nat_gw_infos, Json s3_bucket,
                      std::string tag, std::optional<std::string> version)
      : backupdir(std::move(backupdir)), vpc_id(std::move(vpc_id)), nat_gw_infos(std::move(nat_gw_infos)),
        s3_bucket(std::move(s3_bucket)), tag(std::move(tag)), version(std::move(version)) {}
  // backupdir, vpc_id, nat_gw_infos, s3_bucket, tag[, version]
  Json toDict() const override;
  // The snapshot folder (unless its undo was done already: the folder set
  // aside) and the subnet and EIP of each NAT gateway record.
  void addToUndoPlan(core::UndoPlan& plan) const override;

  std::string backupdir;
  std::string vpc_id;
  Json nat_gw_infos;
  Json s3_bucket;
  std::string tag;
  std::optional<std::string> version;  // absent for SnapshotRTMementoV2

 protected:
  // Where this run reads and removes the snapshot: the stored base folder
  // (layout applied, placed in the VPC backup folder when one is set) and a
  // safe tag; a folder or tag it refuses raises.
  std::string safeBase() const;
};

class SnapshotRTMemento : public SnapshotMementoBase {
 public:
  static constexpr const char* kClassName = "SnapshotRTMemento";
  SnapshotRTMemento(std::string backupdir, std::string vpc_id, Json nat_gw_infos, Json s3_bucket,
                    std::string tag, std::string version = "v1")
      : SnapshotMementoBase(std::move(backupdir), std::move(vpc_id), std::move(nat_gw_infos),
                            std::move(s3_bucket), std::move(tag), std::move(version)) {}
  static std::unique_ptr<SnapshotRTMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json restore() override;
  // Removes the folder that restore() set aside.
  void afterUndone() override;
};

class SnapshotRTOnlyMemento : public SnapshotMementoBase {
 public:
  static constexpr const char* kClassName = "SnapshotRTOnlyMemento";
  SnapshotRTOnlyMemento(std::string backupdir, std::string vpc_id, Json nat_gw_infos, Json s3_bucket,
                        std::string tag, std::string version = "v1")
      : SnapshotMementoBase(std::move(backupdir), std::move(vpc_id), std::move(nat_gw_infos),
                            std::move(s3_bucket), std::move(tag), std::move(version)) {}
  static std::unique_ptr<SnapshotRTOnlyMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json restore() override;
  // Its undo moves no route: nothing to plan.
  void addToUndoPlan(core::UndoPlan&) const override {}
};

// Keeps its NatGwInfo objects as NAT gateway records (the form the command
// history stores: nat_gw_id, subnet_id, subnet_cidr, bps, size, eip,
// initial_size, az, target_spoke) and rebuilds NatGwInfo objects from them.
class SnapshotRTMementoV2 : public SnapshotMementoBase {
 public:
  static constexpr const char* kClassName = "SnapshotRTMementoV2";
  SnapshotRTMementoV2(std::string backupdir, std::string vpc_id, Json nat_gw_records, Json s3_bucket,
                      std::string tag)
      : SnapshotMementoBase(std::move(backupdir), std::move(vpc_id), std::move(nat_gw_records),
                            std::move(s3_bucket), std::move(tag), std::nullopt) {}
  static std::unique_ptr<SnapshotRTMementoV2> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json restore() override;
  // Removes the folder that restore() set aside.
  void afterUndone() override;
};

// NAT gateway records of NatGwInfo objects, and NatGwInfo objects of them.
Json natGwRecords(const quorrel::NatGwInfoList& infos);
quorrel::NatGwInfoList natGwInfosOf(const Json& records);

class NatGwTrafficCmd {
 public:
  NatGwTrafficCmd(aws::Ec2Client& ec2_client, std::string org_nat_gw_id, std::string org_subnet_id,
                  std::string vpc_id, std::string backupdir, std::string tag)
      : ec2_client(ec2_client), org_nat_gw_id(std::move(org_nat_gw_id)),
        org_subnet_id(std::move(org_subnet_id)), vpc_id(std::move(vpc_id)),
        backupdir(std::move(backupdir)), tag(std::move(tag)) {}
  virtual ~NatGwTrafficCmd() = default;

  // The banner; the snapshot routes of the source NAT gateway pointed at the
  // first available NAT gateway of `subnet_id`. With none there: the ERROR
  // line, then TessaroRollbackException (no memento), since deleting the
  // source next would leave its routes without a target.
  std::unique_ptr<core::Memento> moveTraffic(const std::string& subnet_id);

  aws::Ec2Client& ec2_client;
  std::string org_nat_gw_id;
  std::string org_subnet_id;
  std::string vpc_id;
  std::string backupdir;
  std::string tag;

  // The move itself. Without an available NAT gateway in `subnet_id` (with
  // `eip`) it logs "**Error** move traffic from ..." and raises
  // TessaroRollbackException; a route it cannot move raises (see
  // restore_route_to_new_natgw_from_backup).
  void move(const char* className, const std::string& subnet_id, const std::optional<std::string>& eip);
  std::unique_ptr<core::Memento> saveMemento() const;
};

class NatGwTrafficCmdV2 : public NatGwTrafficCmd {
 public:
  using NatGwTrafficCmd::NatGwTrafficCmd;
  // As moveTraffic, the target holding `eip` on its first address.
  std::unique_ptr<core::Memento> moveTraffic(const std::string& subnet_id, const std::string& eip);
};

class NatGwTrafficMemento : public core::Memento {
 public:
  static constexpr const char* kClassName = "NatGwTrafficMemento";
  NatGwTrafficMemento(std::string nat_gw_id, std::string subnet_id, std::string vpc_id, std::string backupdir,
                      std::string tag)
      : nat_gw_id(std::move(nat_gw_id)), subnet_id(std::move(subnet_id)), vpc_id(std::move(vpc_id)),
        backupdir(std::move(backupdir)), tag(std::move(tag)) {}
  static std::unique_ptr<NatGwTrafficMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json toDict() const override;
  // Moves the snapshot routes back from wherever they went to the NAT
  // gateway they left, among the available NAT gateways of the source
  // subnet (two NAT gateways may share a subnet, and the one EC2 lists first
  // may be the one the routes were moved to):
  //   1. the recorded NAT gateway itself, while it is still there (the run
  //      stopped before deleting it, or the mode only moved its traffic);
  //   2. else, when its backup <backupdir>/nat/<nat_gw_id>.txt exists (this
  //      run deleted it, and the newer deletion record's undo makes it again
  //      from that backup on the same EIP), the one holding the backup's
  //      EIP (NatGatewayAddresses[0].PublicIp). A backup that cannot be read
  //      or names no EIP raises naming the file; with no NAT gateway holding
  //      the EIP the undo is not done, and it raises;
  //   3. else (nothing of this run deleted it, and it is gone) the first
  //      available one of the subnet.
  // Without a target, or with a route it cannot move, it raises, so that
  // the record stays. The snapshot is read whole and checked before any
  // route moves (restore_route_to_new_natgw_from_backup).
  Json restore() override;
  // The snapshot the undo moves the routes back from, and the NAT
  // gateway's subnet.
  void addToUndoPlan(core::UndoPlan& plan) const override;

  std::string nat_gw_id, subnet_id, vpc_id, backupdir, tag;
};

class RouteTableCleanupCmd {
 public:
  // Logs the banner.
  RouteTableCleanupCmd(aws::Ec2Client& ec2_client, std::string vpc_id, std::vector<std::string> nat_gw_ids);
  std::unique_ptr<core::Memento> execute();

  aws::Ec2Client& ec2_client;
  std::string vpc_id;
  std::vector<std::string> nat_gw_ids;
};

class RouteTableCleanupMemento : public core::Memento {
 public:
  static constexpr const char* kClassName = "RouteTableCleanupMemento";
  RouteTableCleanupMemento(std::string vpc_id, std::vector<std::string> nat_gw_ids)
      : nat_gw_ids(std::move(nat_gw_ids)), vpc_id(std::move(vpc_id)) {}
  static std::unique_ptr<RouteTableCleanupMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  // nat_gw_ids, vpc_id
  Json toDict() const override;
  // Does nothing.
  Json restore() override { return nullptr; }

  std::vector<std::string> nat_gw_ids;
  std::string vpc_id;
};

}  // namespace corvane::lib::kettlewyn
