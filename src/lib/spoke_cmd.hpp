#pragma once
// The spoke gateway steps as commands: HS spoke creation with its memento,
// a set of HS spoke gateways, a classic spoke gateway, single-IP SNAT with
// its memento, the resize with its memento, and the HS spoke creation that
// first looks for the gateway an interrupted run created. Every command reads the
// controller address and session id from Globals when it runs, never when
// it is built, so a memento stored in one run is undone through the login of
// a later one.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/abstract_command.hpp"
#include "core/memento_base.hpp"
#include "lib/spoke.hpp"

namespace corvane::lib::spoke {

class HsSpokeCreateMemento;

// Creates one HS spoke gateway: the primary `spoke_gw_name` of a VPC
// (primary true) or an HA gateway of that primary.
class HsSpokeCmd {
 public:
  explicit HsSpokeCmd(OptText account_name = std::nullopt, OptText spoke_gw_name = std::nullopt,
                      OptText spoke_gw_size = std::nullopt, OptText vpc_id = std::nullopt,
                      OptText region = std::nullopt, bool primary = true)
      : account_name(std::move(account_name)), spoke_gw_name(std::move(spoke_gw_name)),
        spoke_gw_size(std::move(spoke_gw_size)), vpc_id(std::move(vpc_id)),
        region(std::move(region)), primary(primary) {}

  // Deploys with the fixed size when one is set (an empty text included),
  // else `gw_size`; ValueError before anything is sent when neither is
  // known. Outside a dry run a gateway that is not found afterwards raises
  // TessaroRollbackException("Spoke gateway <spoke_gw_name> creation
  // failure"). Returns the memento holding the gateway's SpokeInfo.
  std::unique_ptr<HsSpokeCreateMemento> create(const std::string& subnet_cidr, const OptText& eip,
                                               const OptText& gw_size,
                                               const OptText& ha_gw_name = std::nullopt,
                                               const OptText& tag = std::nullopt);
  // Deletes `name`, else the command's spoke_gw_name. A refusal raises
  // TessaroException "the controller refused to delete spoke gateway <name>:
  // <reason>".
  void delete_(const OptText& name = std::nullopt);

  std::unique_ptr<HsSpokeCreateMemento> _saveMememto(const Json& spoke_info) const;

  OptText account_name, spoke_gw_name, spoke_gw_size, vpc_id, region;
  bool primary;
};

class HsSpokeCreateMemento : public core::Memento {
 public:
  static constexpr const char* kClassName = "HsSpokeCreateMemento";
  explicit HsSpokeCreateMemento(Json spoke_info) : spoke_info(std::move(spoke_info)) {}
  static std::unique_ptr<HsSpokeCreateMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  const Json& getSpokeInfo() const { return spoke_info; }
  // Deletes the gateway named by spoke_info's gw_name, primary or HA, once
  // the controller places it in this run's VPC (see gatewayForUndo); one the
  // controller no longer lists is gone already. A refusal raises.
  Json restore() override;
  Json toDict() const override { return Json{{"spoke_info", spoke_info}}; }
  // The gateway it removes, by name and EIP (gw_public_ip).
  void addToUndoPlan(core::UndoPlan& plan) const override;

  Json spoke_info;
};

// Deploys a primary and HA gateways over the subnets of the first
// num_of_spoke records; undo removes the whole family by name.
class DeployHsSpokeGwCmd : public core::AbstractCommand {
 public:
  explicit DeployHsSpokeGwCmd(OptText account_name = std::nullopt, OptText spoke_gw_name = std::nullopt,
                              OptText spoke_gw_size = std::nullopt, OptText vpc_id = std::nullopt,
                              OptText region = std::nullopt, quorrel::NatGwInfoList natGwInfos = {},
                              int num_of_spoke = 0)
      : account_name(std::move(account_name)), spoke_gw_name(std::move(spoke_gw_name)),
        spoke_gw_size(std::move(spoke_gw_size)), vpc_id(std::move(vpc_id)), region(std::move(region)),
        natGwInfos(std::move(natGwInfos)), num_of_spoke(num_of_spoke) {}
  void execute() override;
  void undo() override;
  void save_backup() {}

  OptText account_name, spoke_gw_name, spoke_gw_size, vpc_id, region;
  quorrel::NatGwInfoList natGwInfos;
  int num_of_spoke;
};

// A classic spoke gateway with HA over the version-1 API.
class DeployClassicSpokeGwCmd : public core::AbstractCommand {
 public:
  explicit DeployClassicSpokeGwCmd(OptText account_name = std::nullopt,
                                   OptText spoke_gw_name = std::nullopt,
                                   OptText spoke_gw_size = std::nullopt, OptText vpc_id = std::nullopt,
                                   OptText region = std::nullopt, quorrel::NatGwInfoList natGwInfos = {})
      : account_name(std::move(account_name)), spoke_gw_name(std::move(spoke_gw_name)),
        spoke_gw_size(std::move(spoke_gw_size)), vpc_id(std::move(vpc_id)), region(std::move(region)),
        natGwInfos(std::move(natGwInfos)) {}
  void execute() override;
  void undo() override;
  // undo() as the controller's listing of the run's VPC has it: a gateway
  // it does not list is deleted already (nothing sent); one listed without
  // its "<name>-hagw" has HA off (a deployment cut short before its HA), so
  // only delete_container is sent. Refusals are logged as in undo().
  void undoAsListed();

  OptText account_name, spoke_gw_name, spoke_gw_size, vpc_id, region;
  quorrel::NatGwInfoList natGwInfos;
};

class SnatEnableMemento;

class SnatCmd {
 public:
  explicit SnatCmd(std::string spoke_gw_name) : spoke_gw_name(std::move(spoke_gw_name)) {}
  std::unique_ptr<SnatEnableMemento> enable();
  // disable_snat; a refusal by the controller raises TessaroException
  // naming the gateway and the refusal (an undo is done or it raises).
  void disable();
  // Switches SNAT off on a classic gateway unless it is off already or the
  // gateway is gone (classicGatewayForUndo): an undo found done.
  void undoOnClassic();
  std::unique_ptr<SnatEnableMemento> _saveMemento() const;

  std::string spoke_gw_name;
};

class SnatEnableMemento : public core::Memento {
 public:
  static constexpr const char* kClassName = "SnatEnableMemento";
  explicit SnatEnableMemento(std::string spoke_gw_name) : spoke_gw_name(std::move(spoke_gw_name)) {}
  static std::unique_ptr<SnatEnableMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json toDict() const override { return Json{{"spoke_gw_name", spoke_gw_name}}; }
  // Switches SNAT off again, on a gateway of this run's VPC only (see
  // gatewayForUndo). A gateway the controller no longer lists, or one whose
  // enable_nat is "no", needs nothing; a refused disable_snat raises.
  Json restore() override;
  // The gateway whose SNAT goes off, by name (its EIP comes from the record
  // of its creation, or from the controller).
  void addToUndoPlan(core::UndoPlan& plan) const override { plan.addGateway(spoke_gw_name, std::nullopt); }

  std::string spoke_gw_name;
};

class ResizeSpokeGatewayMemento;

class ResizeSpokeGatewayCmd {
 public:
  ResizeSpokeGatewayCmd(std::string spoke_gw_name, std::string from_gw_size, std::string to_gw_size)
      : spoke_gw_name(std::move(spoke_gw_name)), from_gw_size(std::move(from_gw_size)),
        to_gw_size(std::move(to_gw_size)) {}
  // Sets the gateway to to_gw_size; the memento in every case that returns.
  std::unique_ptr<ResizeSpokeGatewayMemento> execute();
  std::unique_ptr<ResizeSpokeGatewayMemento> _saveMemento() const;

  std::string spoke_gw_name, from_gw_size, to_gw_size;
};

class ResizeSpokeGatewayMemento : public core::Memento {
 public:
  static constexpr const char* kClassName = "ResizeSpokeGatewayMemento";
  ResizeSpokeGatewayMemento(std::string spoke_gw_name, std::string from_gw_size, std::string to_gw_size)
      : spoke_gw_name(std::move(spoke_gw_name)), from_gw_size(std::move(from_gw_size)),
        to_gw_size(std::move(to_gw_size)) {}
  static std::unique_ptr<ResizeSpokeGatewayMemento> fromDict(const Json& attributes);
  std::string className() const override { return kClassName; }
  Json toDict() const override {
    return Json{{"spoke_gw_name", spoke_gw_name}, {"from_gw_size", from_gw_size}, {"to_gw_size", to_gw_size}};
  }
  // Sets the gateway back to from_gw_size, on a gateway of this run's VPC
  // only (see gatewayForUndo); a gateway the controller no longer lists
  // needs nothing; a refused look-up or resize raises.
  Json restore() override;

  std::string spoke_gw_name, from_gw_size, to_gw_size;
};

// --- Creation that resumes ----------------------------------------------------

// The SpokeInfos of the gateways of the primary `spoke_gw_name` that sit in
// subnet_cidr (the primary itself first, then its HA gateways in the
// controller's order), from one list_vpcs_summary look-up of that name;
// empty when the controller lists none there, or refuses the listing. With
// `refusalRaises`, a refusal is checked against the listing of every gateway
// (listedGateways of `vpc_id`): it means none only when that one does not
// name spoke_gw_name; otherwise it raises corvane::Error, since a gateway
// that cannot be looked up is not taken for none (so does a refused whole
// listing). With `vpc_id`, a gateway the listing places in another VPC is
// left out. Sent in a dry run too.
std::vector<Json> spokesInSubnet(const std::string& spoke_gw_name, const std::string& subnet_cidr,
                                 const OptText& vpc_id = std::nullopt, bool refusalRaises = false);

// The first of spokesInSubnet, or no value.
std::optional<Json> findSpokeInSubnet(const std::string& spoke_gw_name, const std::string& subnet_cidr);

// The SpokeInfo of a gateway that a run killed between a creation and its
// memento made: for the primary (`primary`) the gateway spoke_gw_name in
// subnet_cidr, for an HA gateway one of spoke_gw_name's HA gateways there.
// A gateway that an HsSpokeCreateMemento record of `mementoRecords` holds is
// passed over (it is an earlier record's), and so is one whose public IP the
// controller reports as other than `eip` when an EIP is given, or (with
// `vpc_id`) one the listing places in another VPC. No value when none is
// left. One list_vpcs_summary look-up, sent in a dry run too; a refused one
// as spokesInSubnet takes it.
std::optional<Json> findUnrecordedSpoke(const std::string& spoke_gw_name, bool primary, const std::string& subnet_cidr,
                                    const OptText& eip, const Json& mementoRecords,
                                    const OptText& vpc_id = std::nullopt, bool refusalRaises = false);

// Creates a spoke gateway through cmd.create(...) unless a run that was
// killed between the creation and its memento already made it
// (findUnrecordedSpoke with cmd's name and primary). When one is found,
// logs INFO "  spoke gateway <gw_name> already in <subnet_cidr>" on loggerName and gives a memento of that gateway without
// sending a creation. ValueError when cmd has no spoke_gw_name.
std::unique_ptr<HsSpokeCreateMemento> createSpokeOnce(HsSpokeCmd& cmd, const std::string& subnet_cidr,
                                                      const OptText& eip, const OptText& gw_size,
                                                      const OptText& ha_gw_name, const OptText& tag,
                                                      const Json& mementoRecords,
                                                      const std::string& loggerName);

}  // namespace corvane::lib::spoke
