#pragma once
// The memento base and registry (core/memento_base.hpp) under the names the
// command layer uses, and the registration of every memento class of the
// program, which needs the libraries that define them.
#include "core/memento_base.hpp"

namespace corvane::commands {

using Json = nlohmann::ordered_json;
using core::Memento;
using core::MementoArgs;
using core::registerMemento;

// Enters every memento class of the program into the registry. Called once at
// start-up, before the first memento history is read, and by tests after a
// reset of the process state.
void registerAllMementos();

}  // namespace corvane::commands
