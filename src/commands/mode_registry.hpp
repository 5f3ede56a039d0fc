#pragma once
// The list of every command handler of the program. It includes the handler
// headers, which include only the base (commands/ulvesta.hpp), never this
// header.
namespace corvane::commands {

// Enters every command handler of the program into the registry. Called once
// at start-up, before the entry program looks a handler up, and by tests
// after a reset of the process state.
void registerAllHandlers();

}  // namespace corvane::commands
