/*
 * Keeps the run's VPC and its backup folder in two process-wide slots, and hands out the EC2
 * client of the global client manager. Both slots come from resetSlot(), which ties each to the
 * process-state reset. The getters return references to the slots themselves, so a later set or
 * reset shows through a reference already held.
 */
#include "core/run_state.hpp"

#include "core/Globals.hpp"
#include "core/aws_clients.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

namespace corvane::core {
namespace {

// A text kept for the process, emptied by every process-state reset; one
// slot per Tag, registered under Tag::name.
template <class Tag>
std::optional<std::string>& resetSlot() {
  static std::optional<std::string> slot;
  // A static initialiser runs once per Tag, so the hook is registered at first use and not again.
  static const bool hooked = [] {
    registerResetHook(Tag::name, [] { slot.reset(); });
    return true;
  }();
  (void)hooked;
  return slot;
}

struct BackupFolderTag {
  static constexpr const char* name = "corvane.core.run_state.vpc_backup_folder";
};
struct RunVpcTag {
  static constexpr const char* name = "corvane.core.run_state.run_vpc";
};

std::optional<std::string>& backupFolderSlot() { return resetSlot<BackupFolderTag>(); }
std::optional<std::string>& runVpcSlot() { return resetSlot<RunVpcTag>(); }

}  // namespace

std::shared_ptr<aws::Ec2Client> currentEc2Client() {
  if (!Globals::aws_client_manager)
    throw Error("No AWS client manager is set: a memento cannot be restored without one");
  return Globals::aws_client_manager->getEc2Client();
}

void setVpcBackupFolder(std::optional<std::string> folder) { backupFolderSlot() = std::move(folder); }

const std::optional<std::string>& vpcBackupFolder() { return backupFolderSlot(); }

void setRunVpc(std::optional<std::string> vpc_id) { runVpcSlot() = std::move(vpc_id); }

const std::optional<std::string>& runVpc() { return runVpcSlot(); }

}  // namespace corvane::core
