// The stored JSON files as later runs read them back, all through the one
// loader of stored JSON. history.json and memento.json: the same input is
// loaded as both files, then the command history is queried and written out
// (a dry run writes no file, but logs the whole history), and every memento
// record is rebuilt into its class, newest first. The NAT gateway and route
// table backups: the same input again as a NAT gateway backup re-created in a
// dry run (EC2 answers from a script: no NAT gateway of the subnet holds the
// EIP), as the list of deleted NAT gateways, as the route table backups whose
// routes a revert moves back (in a dry run), and as every backup of rollback's
// folder, read and checked. Bad input must end in corvane::Error, nothing
// else.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

#include "app/rollback.hpp"
#include "commands/history.hpp"
#include "commands/memento.hpp"
#include "core/Globals.hpp"
#include "fuzz_support.hpp"
#include "lib/kettlewyn.hpp"
#include "lib/quorrel.hpp"
#include "platform/awssdk/ec2_client.hpp"
#include "platform/base/error.hpp"
#include "platform/base/process_state.hpp"

using namespace corvane;
using commands::CommandHistory;
using commands::MementoHistory;

namespace {

// EC2 as the dry-run re-creation of a NAT gateway meets it: no NAT gateway
// in the subnet, and the EIP to re-create it on. Nothing else is asked.
class ScriptedEc2 : public aws::QueryCaller {
 public:
  aws::QueryReply call(const std::string& action, const aws::QueryParams&, bool) override {
    if (action == "DescribeNatGateways")
      return {200, "r", "<DescribeNatGatewaysResponse><natGatewaySet/></DescribeNatGatewaysResponse>"};
    if (action == "DescribeAddresses")
      return {200, "r",
              "<DescribeAddressesResponse><addressesSet><item><publicIp>192.0.2.1</publicIp>"
              "<allocationId>eipalloc-1</allocationId></item></addressesSet>"
              "</DescribeAddressesResponse>"};
    throw Error("no " + action + " in the fuzz target");
  }
};

// The folder of rollback's backups of vpc-1, which the revert's readers
// share: natgw/ (NAT gateway backups), nat/ (the deleted NAT gateways), rt/
// and rt/t/ (route table backups).
std::string backupsDir() { return fuzz::scratchDir() + "/backups"; }
std::string vpcBackups() { return backupsDir() + "/vpc-1"; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  ::mkdir((fuzz::scratchDir() + "/vpc-1").c_str(), 0700);
  ::mkdir(backupsDir().c_str(), 0700);
  for (const char* dir : {"", "/natgw", "/nat", "/rt", "/rt/t"})
    ::mkdir((vpcBackups() + dir).c_str(), 0700);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Each input starts from a fresh process state (the histories add up
  // counts across loads).
  resetProcessState();
  core::Globals::dry_run = true;  // nothing is written back
  commands::registerAllMementos();
  fuzz::writeScratchFile("vpc-1/history.json", data, size);
  fuzz::writeScratchFile("vpc-1/memento.json", data, size);
  try {
    CommandHistory::init(fuzz::scratchDir(), "vpc-1");
    for (long long i = 0; i < 4; ++i) (void)CommandHistory::is_command_i_done(i);
    CommandHistory::save_history(true);
    (void)CommandHistory::get_discovered_natgws();
  } catch (const Error&) {
  }
  try {
    MementoHistory::init(fuzz::scratchDir() + "/vpc-1");
    (void)MementoHistory::isCmdBegin();
    (void)MementoHistory::getDeployedSpokeCount();
    while (!MementoHistory::isEmpty()) {
      auto memento = MementoHistory::pop();
      (void)memento->toDict();
    }
  } catch (const Error&) {
  }

  for (const char* name : {"natgw/nat-1.txt", "natgw/nat-2.txt", "nat/deleted_nat_gws.txt",
                           "rt/rtb-1.txt", "rt/t/rtb-1.txt"})
    fuzz::writeScratchFile(std::string("backups/vpc-1/") + name, data, size);
  aws::Ec2Client ec2(std::make_shared<ScriptedEc2>());
  try {
    (void)lib::quorrel::restore_nat_gw(ec2, "nat-1", "vpc-1", vpcBackups() + "/natgw");
  } catch (const Error&) {
  }
  try {
    (void)lib::quorrel::read_deleted_natgws(vpcBackups());
  } catch (const Error&) {
  }
  try {
    lib::kettlewyn::restore_route_to_old_natgw_from_backup(ec2, "vpc-1", "nat-1", backupsDir());
  } catch (const Error&) {
  }
  try {
    lib::kettlewyn::restore_route_to_new_natgw_from_backup(ec2, "nat-1", "nat-2", vpcBackups(), "t");
  } catch (const Error&) {
  }
  try {
    (void)app::readRollbackBackups(backupsDir(), "vpc-1");
  } catch (const Error&) {
  }
  return 0;
}
