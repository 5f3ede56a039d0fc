/*
 * Fills the memento registry by explicit calls, one template instantiation per class, gathered
 * from several libraries. Nothing here runs at load time: the classes are entered only when the
 * function is called, so that call has to come before code that relies on the registry.
 */
#include "commands/memento.hpp"

#include "lib/harnoppe.hpp"
#include "lib/kettlewyn_az_affinity/calvoris.hpp"
#include "lib/kettlewyn_cmd.hpp"
#include "lib/quorrel_cmd.hpp"
#include "lib/spoke_cmd.hpp"
#include "lib/tester.hpp"

namespace corvane::commands {

void registerAllMementos() {
  // One line per memento class of the program; each library that defines a
  // memento adds its class here.
  registerMemento<lib::SaveStateMemento>();
  registerMemento<lib::quorrel::NatGwDeleteMemento>();
  registerMemento<lib::quorrel::NatGwDeleteV2Memento>();
  // The snapshot variants are separate types, so each needs its own line; the V2 entry does not
  // replace the first.
  registerMemento<lib::kettlewyn::SnapshotRTMemento>();
  registerMemento<lib::kettlewyn::SnapshotRTOnlyMemento>();
  registerMemento<lib::kettlewyn::SnapshotRTMementoV2>();
  registerMemento<lib::kettlewyn::NatGwTrafficMemento>();
  registerMemento<lib::kettlewyn::RouteTableCleanupMemento>();
  registerMemento<lib::spoke::HsSpokeCreateMemento>();
  registerMemento<lib::spoke::SnatEnableMemento>();
  registerMemento<lib::spoke::ResizeSpokeGatewayMemento>();
  registerMemento<lib::kettlewyn_az_affinity::RouteTableAzCloneMemento>();
  registerMemento<lib::tester::TestMemento>();
}

}  // namespace corvane::commands
