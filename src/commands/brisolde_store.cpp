/*
 * Forwards the clone's record to the shared MementoHistory, so reads and writes go to the folder
 * that history was last initialised with.
 */
#include "commands/brisolde_store.hpp"

#include "commands/history.hpp"
#include "core/record_access.hpp"
#include "platform/base/error.hpp"

namespace corvane::commands::brisolde {

using lib::kettlewyn_az_affinity::RouteTableAzCloneMemento;

std::unique_ptr<RouteTableAzCloneMemento> CloneMementoStore::read() {
  if (MementoHistory::isEmpty()) return nullptr;
  const Json& last = MementoHistory::history().back();
  const Json& classname = core::member(last, "classname");
  if (classname != RouteTableAzCloneMemento::kClassName) {
    // A classname that is not text also lands here, and dump() still lets the message show it.
    throw Error(MementoHistory::backup_dir() + "/memento.json: the newest record is a " +
                (classname.is_string() ? classname.get<std::string>() : classname.dump()) + ", not a " +
                RouteTableAzCloneMemento::kClassName);
  }
  return RouteTableAzCloneMemento::fromDict(core::member(last, "attributes"));
}

void CloneMementoStore::append(const RouteTableAzCloneMemento& memento) { MementoHistory::append(memento); }

// Unlike read, this does not look at the newest record's class, so it relies on that record being
// the clone's own.
void CloneMementoStore::replace_last(const RouteTableAzCloneMemento& memento) {
  MementoHistory::replace_last(memento);
}

}  // namespace corvane::commands::brisolde
