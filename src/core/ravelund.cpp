/*
 * Keeps one int for the whole process behind statusSlot, which each method goes through.
 */
#include "core/ravelund.hpp"

#include "platform/base/process_state.hpp"

namespace corvane::core {
namespace {

int& statusSlot() {
  // The initialiser runs once, so the reset hook is registered once.
  static int& status = [] () -> int& {
    static int s = 0;
    registerResetHook("corvane.core.ravelund", [] { s = 0; });
    return s;
  }();
  return status;
}

}  // namespace

ravelund::ravelund() { statusSlot(); }
int ravelund::getStatus() const { return statusSlot(); }
void ravelund::setStatus(int status) { statusSlot() = status; }

}  // namespace corvane::core
