#pragma once
// The pieces of the single-VPC flow that decide rather than act: the checks of
// the greenfield options, the controller password, and the settings of the
// new spoke gateway.
#include <functional>
#include <optional>
#include <string>

#include "app/cli_options.hpp"
#include "app/single_vpc_controller.hpp"

namespace corvane::app {

// True when the option holds a non-empty text.
bool given(const std::optional<std::string>& option);

// --greenfield needs the five options that describe the new gateway, and a
// network domain needs a transit gateway. Prints the operator's message and
// ends the run with the usage status 2 when one is missing; changes nothing.
void checkGreenfieldOptions(const FullOptions& args);

// The controller password: --controller-password when non-empty, else asked
// on the terminal without echo. With no terminal to ask on, throws Error
// (never waits on the standard input, which carries the confirmation).
std::string controllerPassword(const FullOptions& args);

// Shows `prompt` on the terminal and reads one line there with echo off;
// returns it without its line end (an empty line gives ""). Throws Error when
// there is no terminal, or when it ends before anything was typed.
std::string askWithoutEcho(const std::string& prompt);

// Everything the new spoke gateway is created with.
struct SpokeGatewayPlan {
  std::string account_name;
  std::string gw_name;
  std::string gw_size;
  std::string public_subnet;
  std::string ha_public_subnet;
  std::string insane_mode;  // "on" or "off"
  std::optional<std::string> domain;
  std::string region;
  std::optional<std::string> transit_gw;
  std::string vpc_id;
};

// The plan that replaces the VPC's existing spoke gateway: its name, size,
// account, subnets and attachments, with --network-domain, --transit-gw and
// --hpe taking precedence. Throws Error naming the gateway and the field when
// a record lacks a field or high_perf is neither "yes" nor "no"; the flow asks
// for it before it changes anything, so that a gateway it cannot replace is
// never deleted.
SpokeGatewayPlan planReplacingExisting(const FullOptions& args, const ExistingGwInfo& existing);

// The AZ of the NAT gateway subnet that held an EIP, or none.
using AzOfEip = std::function<std::optional<std::string>(const std::string& eip)>;

// The plan of a new environment, from the options alone; with --hpe the
// subnets take the AZ of their EIP ("<cidr>~~<az>"), the HA gateway's looked
// up first. Throws Error when an EIP's AZ cannot be found.
SpokeGatewayPlan planForGreenfield(const FullOptions& args, const std::string& eip,
                                   const std::string& ha_eip, const AzOfEip& azOf);

}  // namespace corvane::app
