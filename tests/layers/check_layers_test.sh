#!/usr/bin/env bash
# Runs scripts/check_layers.sh ($1) on small made-up source trees and compares
# its printed lines and exit status with what they must be.
set -uo pipefail
check=${1:?usage: check_layers_test.sh CHECK_SCRIPT}
layers=(platform/base platform/text core lib commands app)
check_args=("${layers[@]}")
put_root=
source "$(dirname "${BASH_SOURCE[0]}")/check_test_support.sh"

# Downward, same-folder and third-party includes, a library sub-folder that
# includes its parent layer, and an include in a comment-free mix of forms.
put src/platform/base/error.hpp '#pragma once'
put src/platform/text/json_text.hpp '#include "platform/base/error.hpp"' '#include <string>'
put src/core/record_access.hpp '#include "nlohmann/json.hpp"' '#include "platform/text/json_text.hpp"'
put src/lib/nat/natgw.cpp '#include "lib/s3.hpp"' '  #  include "core/record_access.hpp"'
put src/lib/s3.hpp '#include "core/record_access.hpp"'
put src/app/main.cpp '#include "commands/history.hpp"' '#include "lib/nat/natgw.hpp"'
expect "clean tree" 0 ""

# Upward includes, one of them from a sub-folder and one in indented form, and
# a file outside every layer.
put src/lib/harnoppe.hpp '#pragma once' '' '#include "commands/memento.hpp"'
put src/lib/nat/natgw.hpp '#include "core/record_access.hpp"' '#include "app/main.hpp"'
put src/platform/base/clock.hpp ' # include "platform/text/json_text.hpp"'
put src/stray.cpp '#include "core/record_access.hpp"'
expect "upward includes" 1 "$(printf '%s\n' \
  'lib/harnoppe.hpp:3: lib includes commands/memento.hpp of commands' \
  'lib/nat/natgw.hpp:2: lib includes app/main.hpp of app' \
  'platform/base/clock.hpp:1: platform/base includes platform/text/json_text.hpp of platform/text' \
  'stray.cpp: its folder is in no layer' \
  'Includes run one way: platform/base platform/text core lib commands app (each may include only those before it).')"

finish "check_layers.sh"
