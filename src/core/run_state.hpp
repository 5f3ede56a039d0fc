#pragma once
// What a library step or a memento's restore needs to know of the current
// run: its EC2 client, its VPC and its VPC backup folder. Process state: each
// slot goes back to unset with resetProcessState().
#include <memory>
#include <optional>
#include <string>

namespace corvane::aws {
class Ec2Client;
}

namespace corvane::core {

// The EC2 client of the current run, from Globals::aws_client_manager; a
// corvane::Error when no handler has set one.
std::shared_ptr<aws::Ec2Client> currentEc2Client();

// The VPC backup folder of the current run. A handler sets it before it
// restores mementos; unset, stored folders are taken as they stand
// (storedFolder, core/stored_paths.hpp).
void setVpcBackupFolder(std::optional<std::string> folder);
const std::optional<std::string>& vpcBackupFolder();

// The VPC of the current run. A handler sets it at the start of a run; a
// restore that touches a gateway at the controller first checks that the
// controller places the gateway in it. Unset, no check is made (a library
// used on its own).
void setRunVpc(std::optional<std::string> vpc_id);
const std::optional<std::string>& runVpc();

}  // namespace corvane::core
