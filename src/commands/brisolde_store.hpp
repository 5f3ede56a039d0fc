#pragma once
// The AZ clone's record store bound to the class-level memento history:
// the clone keeps its one record as the newest record of the history of the
// folder the caller selected (3_az_affinity).
#include <memory>

#include "lib/kettlewyn_az_affinity/calvoris.hpp"

namespace corvane::commands::brisolde {

class CloneMementoStore : public lib::kettlewyn_az_affinity::CloneRecordStore {
 public:
  // The newest record rebuilt; no value for an empty history. A newest
  // record of another class is refused with corvane::Error naming it, so
  // that the clone never takes another step's record for its own.
  std::unique_ptr<lib::kettlewyn_az_affinity::RouteTableAzCloneMemento> read() override;
  void append(const lib::kettlewyn_az_affinity::RouteTableAzCloneMemento& memento) override;
  void replace_last(const lib::kettlewyn_az_affinity::RouteTableAzCloneMemento& memento) override;
};

}  // namespace corvane::commands::brisolde
