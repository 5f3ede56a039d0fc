/*
 * Keeps named reset functions in one process-wide list and runs them on request, before the real
 * clock and sleeper return.
 */
#include "platform/base/process_state.hpp"

#include <utility>
#include <vector>

#include "platform/base/clock.hpp"

namespace corvane {
namespace {
// A vector keeps registration order; a hook replaced under its name keeps its place.
std::vector<std::pair<std::string, std::function<void()>>>& hooks() {
  static std::vector<std::pair<std::string, std::function<void()>>> h;
  return h;
}
}  // namespace

void registerResetHook(const std::string& name, std::function<void()> fn) {
  for (auto& [n, f] : hooks()) {
    if (n == name) {
      f = std::move(fn);
      return;
    }
  }
  hooks().emplace_back(name, std::move(fn));
}

void resetProcessState() {
  for (auto& [n, f] : hooks()) f();
  setClock(nullptr);
  setSleeper(nullptr);
}

}  // namespace corvane
