#!/usr/bin/env bash
# Checks that no source file above the platform layer looks up a member of a
# JSON record directly (`x.value("key", ...)`, `x.at("key")`, or the same
# through `->`): such a look-up bypasses the readers of core/record_access,
# so a missing or mistyped member would fail with the JSON library's text
# instead of the shared one that names the key.
#
#   check_json_lookups.sh SRC_DIR
#
# Files under SRC_DIR/platform and core/record_access.* itself (which
# implements the readers) are allowed. Whole-line comments are passed over.
# Prints one line per look-up, "<file>:<line>: direct JSON look-up <call>",
# and ends with status 1 when there is any, 0 otherwise.
set -euo pipefail

src=${1:?usage: check_json_lookups.sh SRC_DIR}
[ -d "$src" ] || { echo "check_json_lookups.sh: no folder $src" >&2; exit 2; }

cd "$src"
{ grep -rnE --include='*.cpp' --include='*.hpp' --include='*.h' \
       '(\.|->)(value|at)[[:space:]]*\([[:space:]]*"' . || true; } |
  LC_ALL=C sort -t: -k1,1 -k2,2n |
  awk '
    BEGIN { status = 0 }
    {
      # ./lib/aws.cpp:18:  const int status = r.value("HTTPStatusCode", 0);
      file = $0; sub(/:.*/, "", file); sub(/^\.\//, "", file)
      line = $0; sub(/^[^:]*:/, "", line); sub(/:.*/, "", line)
      code = $0; sub(/^[^:]*:[^:]*:/, "", code)
      if (file ~ /^platform\// || file ~ /^core\/record_access\.[^\/]*$/) next
      if (code ~ /^[[:space:]]*\/\//) next
      if (!match(code, /(\.|->)(value|at)[[:space:]]*\([[:space:]]*"[^"]*"?/)) next
      print file ":" line ": direct JSON look-up " substr(code, RSTART, RLENGTH)
      status = 1
    }
    END {
      if (status) print "Above src/platform, members of records are read through core/record_access.hpp (member, findMember, textMember, optionalText, textOr, listOrEmpty, ...)."
      exit status
    }'
