#pragma once
// The NAT gateway delete commands and their mementos. A command deletes the
// NAT gateway that now serves a recorded NAT gateway's subnet with its EIP,
// after writing its backup file into the command's "nat" folder; restoring
// the memento re-creates it from that file in the same subnet on the same
// EIP (with a new id). NatGwCmdV2 also records subnet and AZ and leaves
// virtual NAT gateways alone.
//
// The "nat" folder: <backupdir>/<vpc_id>/nat for layout version exactly
// "v1", <backupdir>/nat for any other.
#include <memory>
#include <optional>
#include <string>

#include "core/memento_base.hpp"
#include "lib/quorrel.hpp"

namespace corvane::lib::quorrel {

class NatGwDeleteMemento;

class NatGwCmd {
 public:
  // Logs the operation banner naming the class.
  NatGwCmd(aws::Ec2Client& ec2_client, std::string vpc_id, std::string backupdir,
           std::string version = "v1");
  virtual ~NatGwCmd() = default;

  // Backs up and deletes the NAT gateway serving record's subnet_id with
  // its eip; with none found, deletes nothing and returns notFound(record).
  // A record whose eip is null or empty (a private NAT gateway's) raises
  // corvane::Error before any request: a private NAT gateway is left in
  // place, and no other of its subnet is taken for it. With check_routes
  // (not in a dry run) it first takes the VPC's route tables (one DescribeRouteTables, before the
  // look-up) and refuses, through VpcRouteTables::refuseWhileRouted,
  // while a route leads to the NAT gateway it would delete: the one found,
  // else the record's nat_gw_id. The error reaches the caller; nothing is
  // backed up or deleted.
  virtual std::unique_ptr<core::Memento> delete_(const Json& record);
  // Re-creates NAT gateway `nat_gw_id` from its backup (see restore_nat_gw);
  // {"NatGatewayId": null} in a dry run. No backup raises.
  Json create(const std::string& nat_gw_id);

  std::string natFolder() const;

  aws::Ec2Client& ec2_client;
  std::string vpc_id;
  std::string backupdir;
  std::string version;
  // Whether delete_ checks the routes first (see delete_). Off by default.
  bool check_routes = false;

 protected:
  NatGwCmd(const char* className, aws::Ec2Client& ec2_client, std::string vpc_id,
           std::string backupdir, std::string version);
  virtual std::unique_ptr<core::Memento> saveMemento(const std::string& nat_gw_id) const;
  // The step when no NAT gateway serves the record's subnet (with its EIP):
  // nothing is deleted, and the step is recorded under the record's
  // nat_gw_id so that the steps after it keep their places. WARNING
  // "  **Alert** NAT gateway <id> not found in <subnet>[ with <eip>]: nothing
  // deleted, recorded as deleted", so that nobody takes it for this run's
  // work; its restore finds a backup only when an earlier run wrote one.
  std::unique_ptr<core::Memento> notFound(const Json& record) const;
};

class NatGwCmdV2 : public NatGwCmd {
 public:
  NatGwCmdV2(aws::Ec2Client& ec2_client, std::string vpc_id, std::string backupdir,
             std::string version = "v1");

  // A virtual NAT gateway: "- no NATgw in <subnet> <az>" and its memento,
  // no request. Otherwise as NatGwCmd, the memento carrying subnet and AZ.
  std::unique_ptr<core::Memento> delete_(const Json& record) override;
  // A virtual NAT gateway: "  no need to create NATgw in <subnet> <az>" and
  // {"NatGatewayId": nat_gw_id}. Otherwise NatGwCmd::create.
  Json create(const std::string& nat_gw_id, const std::string& subnet_id, const Json& az);

  Json subnet_id;  // null until delete_
  Json az;         // null until delete_

 protected:
  std::unique_ptr<core::Memento> saveMemento(const std::string& nat_gw_id) const override;
};

class NatGwDeleteMemento : public core::Memento {
 public:
  static constexpr const char* kClassName = "NatGwDeleteMemento";
  NatGwDeleteMemento(std::string nat_gw_id, std::string vpc_id, std::string backupdir,
                     std::string version = "v1")
      : nat_gw_id(std::move(nat_gw_id)), vpc_id(std::move(vpc_id)),
        backupdir(std::move(backupdir)), version(std::move(version)) {}
  static std::unique_ptr<NatGwDeleteMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json toDict() const override;
  // Re-creates the NAT gateway through a NatGwCmd on the run's EC2 client.
  Json restore() override;
  // The NAT gateway it makes again, with its backup file.
  void addToUndoPlan(core::UndoPlan& plan) const override;

  std::string nat_gw_id, vpc_id, backupdir, version;
};

class NatGwDeleteV2Memento : public core::Memento {
 public:
  static constexpr const char* kClassName = "NatGwDeleteV2Memento";
  NatGwDeleteV2Memento(std::string nat_gw_id, std::string vpc_id, std::string subnet_id, Json az,
                       std::string backupdir, std::string version = "v1")
      : nat_gw_id(std::move(nat_gw_id)), vpc_id(std::move(vpc_id)),
        backupdir(std::move(backupdir)), version(std::move(version)),
        subnet_id(std::move(subnet_id)), az(std::move(az)) {}
  static std::unique_ptr<NatGwDeleteV2Memento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  // Keys: nat_gw_id, vpc_id, backupdir, version, subnet_id, az.
  Json toDict() const override;
  Json restore() override;
  // The NAT gateway it makes again (none for a virtual one), with its
  // backup file, and its subnet.
  void addToUndoPlan(core::UndoPlan& plan) const override;

  std::string nat_gw_id, vpc_id, backupdir, version, subnet_id;
  Json az;
};

// The deletion step of `record` that a run stopped before recording it:
// the NAT gateway that the step deletes (the one serving the record's
// subnet with its EIP, as NatGwCmd::delete_ looks it up) is gone, and the
// backup that the step writes just before deleting, <nat folder of
// backupdir and version>/<nat_gw_id>.txt, is there. Then waits for that
// deletion to end, as the step would, and gives the memento the step records
// (NatGwDeleteV2Memento with `v2`, carrying the record's subnet and AZ);
// else nullptr. A private record (no EIP), a virtual one (with `v2`) or a
// missing backup sends no request. A nat_gw_id that is no safe file name
// raises.
std::unique_ptr<core::Memento> unrecordedDeletion(aws::Ec2Client& ec2, const std::string& vpc_id,
                                                  const std::string& backupdir, const std::string& version,
                                                  const Json& record, bool v2);

// The folder of a stored layout as this run must use it: <backupdir>/<vpc_id>
// for "v1", <backupdir> otherwise, placed in the run's VPC backup folder when
// one is set (see storedFolder, which raises on a folder it refuses).
std::string storedBase(const std::string& backupdir, const std::string& vpc_id, const std::string& version,
                       const std::string& loggerName);

}  // namespace corvane::lib::quorrel
