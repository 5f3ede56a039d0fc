#!/usr/bin/env bash
# Checks that includes run one way between the source folders: a file may
# include headers of its own folder and of folders below it, never of a folder
# above it.
#
#   check_layers.sh SRC_DIR LAYER...
#
# LAYERs are the folders below SRC_DIR from the bottom up (CORVANE_LAYERS in
# the top CMakeLists.txt). A folder that is not listed belongs to the layer of
# its nearest listed parent (lib/x is in lib). Prints one line per include
# that runs upwards, "<file>:<line>: <layer> includes <header> of <layer>", and
# ends with status 1 when there is any, 0 otherwise.
set -euo pipefail

src=${1:?usage: check_layers.sh SRC_DIR LAYER...}
shift
[ $# -gt 0 ] || { echo "check_layers.sh: no layers given" >&2; exit 2; }
[ -d "$src" ] || { echo "check_layers.sh: no folder $src" >&2; exit 2; }

cd "$src"
{ grep -rn --include='*.cpp' --include='*.hpp' --include='*.h' \
       '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' . || true; } |
  LC_ALL=C sort -t: -k1,1 -k2,2n |
  awk -v layers="$*" '
    # The position of the folder of `path` (or of its nearest listed parent)
    # in the layer list; -1 when it is in none.
    function rank(path) {
      sub(/\/[^\/]*$/, "", path)
      while (path != "") {
        if (path in pos) return pos[path]
        if (path !~ /\//) return -1
        sub(/\/[^\/]*$/, "", path)
      }
      return -1
    }
    BEGIN {
      n = split(layers, order, " ")
      for (i = 1; i <= n; i++) pos[order[i]] = i
      status = 0
    }
    {
      # ./lib/harnoppe.hpp:7:#include "commands/memento.hpp"
      file = $0; sub(/:.*/, "", file); sub(/^\.\//, "", file)
      line = $0; sub(/^[^:]*:/, "", line); sub(/:.*/, "", line)
      header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
      own = rank(file)
      if (own < 0) {
        if (!(file in reported)) print file ": its folder is in no layer"
        reported[file] = 1
        status = 1
        next
      }
      # A quoted header outside every listed folder (third-party) is not ours.
      target = rank(header)
      if (target > own) {
        print file ":" line ": " order[own] " includes " header " of " order[target]
        status = 1
      }
    }
    END {
      if (status) print "Includes run one way: " layers " (each may include only those before it)."
      exit status
    }'
