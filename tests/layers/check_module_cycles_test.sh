#!/usr/bin/env bash
# Runs scripts/check_module_cycles.sh ($1) on small made-up source trees and
# compares its printed lines and exit status with what they must be.
set -uo pipefail
check=${1:?usage: check_module_cycles_test.sh CHECK_SCRIPT}
check_args=(lib commands)
put_root=src
source "$(dirname "${BASH_SOURCE[0]}")/check_test_support.sh"

# One way: includes within a module (quorrel_cmd of quorrel, a sub-folder's
# files of its module), between modules of one folder in one direction, and
# to other folders (which are not this check's business, even when they point
# back).
put lib/quorrel.hpp '#pragma once' '#include "core/stored_paths.hpp"'
put lib/quorrel_cmd.cpp '#include "lib/quorrel_cmd.hpp"' '#include "lib/quorrel.hpp"'
put lib/haverlock.hpp '#include "commands/ostrelun.hpp"'
put lib/kettlewyn.cpp '#include "lib/kettlewyn.hpp"' '#include "lib/haverlock.hpp"'
put lib/kettlewyn_az_affinity/calvoris.cpp '#include "lib/quorrel.hpp"' '#include "lib/kettlewyn.hpp"'
put commands/mode_registry.cpp '#include "commands/ostrelun.hpp"'
put commands/ostrelun.hpp '#include "commands/handler_steps.hpp"' '#include "lib/kettlewyn.hpp"'
put commands/handler_steps.cpp '#include "commands/handler_steps.hpp"' '#include <string>'
expect "one way" 0 ""

# A cycle of two modules whose one step comes from a sub-folder and whose
# other is an indented include, and a cycle of three modules.
put lib/quorrel_cmd.cpp '#include "lib/quorrel_cmd.hpp"' '' '  #  include "lib/kettlewyn.hpp"'
put commands/handler_steps.cpp '#include "commands/mode_registry.hpp"' '#include "commands/handler_steps.hpp"'
expect "cycles" 1 "$(printf '%s\n' \
  'lib: module cycle kettlewyn -> quorrel -> kettlewyn' \
  '  lib/kettlewyn_az_affinity/calvoris.cpp:1 includes lib/quorrel.hpp' \
  '  lib/quorrel_cmd.cpp:3 includes lib/kettlewyn.hpp' \
  'commands: module cycle handler -> mode -> ostrelun -> handler' \
  '  commands/handler_steps.cpp:1 includes commands/mode_registry.hpp' \
  '  commands/mode_registry.cpp:1 includes commands/ostrelun.hpp' \
  '  commands/ostrelun.hpp:1 includes commands/handler_steps.hpp' \
  'Includes between the modules of a folder run one way (a module is a file stem up to its first "_").')"

finish "check_module_cycles.sh"
