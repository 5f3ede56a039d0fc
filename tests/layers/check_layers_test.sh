#!/usr/bin/env bash
# Runs scripts/check_layers.sh ($1) on small made-up source trees and compares
# its printed lines and exit status with what they must be.
set -uo pipefail
check=${1:?usage: check_layers_test.sh CHECK_SCRIPT}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
layers=(platform/base platform/text core lib commands app)
failures=0

# put FILE LINE...: writes the lines into $tmp/FILE.
put() {
  local file=$tmp/$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" > "$file"
}

# expect NAME STATUS EXPECTED_OUTPUT: runs the check on $tmp/src.
expect() {
  local name=$1 status=$2 expected=$3 out rc
  out=$(bash "$check" "$tmp/src" "${layers[@]}" 2>&1)
  rc=$?
  if [ "$rc" -ne "$status" ] || [ "$out" != "$expected" ]; then
    printf 'FAIL %s: status %s (want %s)\n--- got\n%s\n--- want\n%s\n' \
      "$name" "$rc" "$status" "$out" "$expected"
    failures=$((failures + 1))
  fi
}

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

if [ "$failures" -ne 0 ]; then exit 1; fi
echo "check_layers.sh: all cases as expected"
