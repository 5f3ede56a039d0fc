#pragma once
// Process-wide state (settings, registries, histories, exit status, logging)
// lives in class-level objects, one per process. Each module that owns such
// state registers a reset function here; tests call resetProcessState() to
// start from a fresh process without starting one.
#include <functional>
#include <string>

namespace corvane {

// Registers `fn` under `name` (a second registration under the same name
// replaces the first, so registering from an accessor that runs often is
// harmless).
void registerResetHook(const std::string& name, std::function<void()> fn);

// Runs every registered reset function, in registration order, and restores
// the real clock and sleeper.
void resetProcessState();

}  // namespace corvane
