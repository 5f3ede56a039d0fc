#include "commands/memento.hpp"

#include "lib/harnoppe.hpp"

namespace corvane::commands {

void registerAllMementos() {
  // One line per memento class of the program; each library that defines a
  // memento adds its class here.
  registerMemento<lib::SaveStateMemento>();
}

}  // namespace corvane::commands
