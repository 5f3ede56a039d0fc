/*
 * Fills the handler registry by explicit calls, one per command module, each passing that module's
 * Manager type as the template argument. A module whose header is included but whose Manager has
 * no call here is not registered by this function.
 */
#include "commands/mode_registry.hpp"

#include "commands/brisolde.hpp"
#include "commands/drommick.hpp"
#include "commands/fennimar.hpp"
#include "commands/garbisk.hpp"
#include "commands/ostrelun.hpp"
#include "commands/peskarin.hpp"
#include "commands/trulbeck.hpp"
#include "commands/ulvesta.hpp"
#include "commands/wendlish.hpp"

namespace corvane::commands {

void registerAllHandlers() {
  // One line per handler module of the program, each adding its Manager:
  //   BaseCaseHandler::register_handler<ostrelun::Manager>();
  BaseCaseHandler::register_handler<brisolde::Manager>();
  // The modules' classes are all called Manager, so the namespace qualifier alone decides which
  // one is entered.
  BaseCaseHandler::register_handler<trulbeck::Manager>();
  BaseCaseHandler::register_handler<drommick::Manager>();
  BaseCaseHandler::register_handler<fennimar::Manager>();
  BaseCaseHandler::register_handler<garbisk::Manager>();
  BaseCaseHandler::register_handler<peskarin::Manager>();
  BaseCaseHandler::register_handler<ostrelun::Manager>();
  BaseCaseHandler::register_handler<wendlish::Manager>();
}

}  // namespace corvane::commands
