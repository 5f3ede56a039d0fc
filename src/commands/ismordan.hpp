#pragma once
// The command base (core/abstract_command.hpp) under the command layer's name.
#include "core/abstract_command.hpp"

namespace corvane::commands {

using core::AbstractCommand;

}  // namespace corvane::commands
