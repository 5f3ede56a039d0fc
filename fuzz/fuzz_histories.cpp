// The stored JSON files as later runs read them back, all through the one
// loader of stored JSON. history.json and memento.json: the same input is
// loaded as both files, then the command history is queried and written out
// (a dry run writes no file, but logs the whole history), and every memento
// record is rebuilt into its class, newest first. The NAT gateway and route
// table backups: the same input again as a NAT gateway backup re-created in a
// dry run (EC2 answers from a script: no NAT gateway of the subnet holds the
// EIP), as the list of deleted NAT gateways, as the route table backups whose
// routes a revert moves back (in a dry run), and as rollback's backups, read
// and checked: once as both NAT gateway backups (beside an empty rt/), once as
// a route table backup (beside two sound NAT gateway backups). Bad input must
// end in corvane::Error, nothing else.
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

// Two folders of rollback's backups of vpc-1, which the revert's readers
// share. In natBackups(): natgw/ (the input as both NAT gateway backups), an
// empty rt/, and nat/ (the deleted NAT gateways). In rtBackups(): rt/ and
// rt/t/ (route table backups), and natgw/ with two sound NAT gateway backups.
std::string natBackups() { return fuzz::scratchDir() + "/nat-backups"; }
std::string rtBackups() { return fuzz::scratchDir() + "/rt-backups"; }

void writeText(const std::string& name, const std::string& text) {
  fuzz::writeScratchFile(name, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silenceStandardOutput();
  ::mkdir((fuzz::scratchDir() + "/vpc-1").c_str(), 0700);
  for (const std::string& root : {natBackups(), rtBackups()}) {
    ::mkdir(root.c_str(), 0700);
    for (const char* dir : {"/vpc-1", "/vpc-1/natgw", "/vpc-1/nat", "/vpc-1/rt", "/vpc-1/rt/t"})
      ::mkdir((root + dir).c_str(), 0700);
  }
  for (const char* name : {"rt-backups/vpc-1/natgw/nat-1.txt", "rt-backups/vpc-1/natgw/nat-2.txt"})
    writeText(name,
              "{\"NatGatewayAddresses\": [{\"AllocationId\": \"eipalloc-1\", \"PublicIp\": "
              "\"192.0.2.1\"}], \"SubnetId\": \"subnet-1\", \"Tags\": []}");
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

  for (const char* name : {"nat-backups/vpc-1/natgw/nat-1.txt", "nat-backups/vpc-1/natgw/nat-2.txt",
                           "nat-backups/vpc-1/nat/deleted_nat_gws.txt",
                           "rt-backups/vpc-1/rt/rtb-1.txt", "rt-backups/vpc-1/rt/t/rtb-1.txt"})
    fuzz::writeScratchFile(name, data, size);
  aws::Ec2Client ec2(std::make_shared<ScriptedEc2>());
  try {
    (void)lib::quorrel::restore_nat_gw(ec2, "nat-1", "vpc-1", natBackups() + "/vpc-1/natgw");
  } catch (const Error&) {
  }
  try {
    (void)lib::quorrel::read_deleted_natgws(natBackups() + "/vpc-1");
  } catch (const Error&) {
  }
  try {
    lib::kettlewyn::restore_route_to_old_natgw_from_backup(ec2, "vpc-1", "nat-1", rtBackups());
  } catch (const Error&) {
  }
  try {
    lib::kettlewyn::restore_route_to_new_natgw_from_backup(ec2, "nat-1", "nat-2",
                                                           rtBackups() + "/vpc-1", "t");
  } catch (const Error&) {
  }
  for (const std::string& root : {natBackups(), rtBackups()}) {
    try {
      (void)app::readRollbackBackups(root, "vpc-1");
    } catch (const Error&) {
    }
  }
  return 0;
}
