/*
 * Keeps one process-wide boolean that starts false and that a reset hook, registered on first use,
 * sets back to false.
 */
#include "lib/run_flags.hpp"

#include "platform/base/process_state.hpp"

namespace corvane::lib {
namespace {

bool& flag() {
  static bool value = false;
  static const bool hooked = [] {
    registerResetHook("corvane.lib.run_flags", [] { value = false; });
    return true;
  }();
  (void)hooked;
  return value;
}

}  // namespace

bool dryRun() { return flag(); }
void setDryRun(bool on) { flag() = on; }

}  // namespace corvane::lib
