#!/usr/bin/env bash
# Checks that includes between the modules of one source folder run one way:
# no module includes, directly or through others, a module that includes it.
#
#   check_module_cycles.sh SRC_DIR FOLDER...
#
# A module is the stem of a file up to its first "_" (quorrel.hpp,
# quorrel_cmd.cpp and quorrel_natgw.cpp are module quorrel); a sub-folder of
# FOLDER is the module its own name gives (lib/kettlewyn_az_affinity/* is
# module kettlewyn). Only includes of headers inside the same FOLDER count;
# includes within one module do not. For each cycle it prints
#   "<folder>: module cycle <a> -> <b> -> <a>"
# followed by one line per step, "  <file>:<line> includes <header>" (the
# first include that makes it), and ends with status 1 when there is any
# cycle, 0 otherwise.
set -euo pipefail

src=${1:?usage: check_module_cycles.sh SRC_DIR FOLDER...}
shift
[ $# -gt 0 ] || { echo "check_module_cycles.sh: no folders given" >&2; exit 2; }
[ -d "$src" ] || { echo "check_module_cycles.sh: no folder $src" >&2; exit 2; }

cd "$src"
status=0
for folder in "$@"; do
  folder=${folder%/}
  [ -d "$folder" ] || { echo "check_module_cycles.sh: no folder $src/$folder" >&2; exit 2; }
  { grep -rn --include='*.cpp' --include='*.hpp' --include='*.h' \
         '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" || true; } |
    LC_ALL=C sort -t: -k1,1 -k2,2n |
    awk -v folder="$folder" '
      # The module of a path below the folder: its first component, without
      # extension, up to the first "_".
      function moduleOf(rel,    first) {
        first = rel
        sub(/\/.*/, "", first)
        sub(/\..*$/, "", first)
        sub(/_.*$/, "", first)
        return first
      }
      BEGIN { prefix = folder "/"; n = 0 }
      {
        # lib/quorrel_cmd.cpp:6:#include "lib/kettlewyn.hpp"
        file = $0; sub(/:.*/, "", file)
        line = $0; sub(/^[^:]*:/, "", line); sub(/:.*/, "", line)
        header = $0; sub(/^[^"]*"/, "", header); sub(/".*/, "", header)
        if (index(header, prefix) != 1) next
        from = moduleOf(substr(file, length(prefix) + 1))
        to = moduleOf(substr(header, length(prefix) + 1))
        if (from == to) next
        if (!((from, to) in why)) {
          why[from, to] = file ":" line " includes " header
          out[from] = out[from] " " to
        }
        if (!(from in seen)) { seen[from] = 1; node[++n] = from }
        if (!(to in seen)) { seen[to] = 1; node[++n] = to }
      }
      END {
        # Modules in name order, so that the report does not depend on the
        # order grep met the files in.
        for (i = 2; i <= n; i++) {
          v = node[i]
          for (j = i - 1; j >= 1 && node[j] > v; j--) node[j + 1] = node[j]
          node[j + 1] = v
        }
        status = 0
        for (i = 1; i <= n; i++) {
          start = node[i]
          # Breadth-first from start to the shortest way back to it.
          split("", parent); split("", queued)
          head = 1; tail = 0; found = 0
          queue[++tail] = start
          while (head <= tail && !found) {
            at = queue[head++]
            k = split(out[at], next_, " ")
            for (m = 1; m <= k && !found; m++) {
              to = next_[m]
              if (to == start) { parent[start] = at; found = 1; break }
              if (to in queued) continue
              queued[to] = 1
              parent[to] = at
              queue[++tail] = to
            }
          }
          if (!found) continue
          # The cycle start -> ... -> start, walked back from start.
          len = 0
          at = start
          do { path[++len] = at; at = parent[at] } while (at != start)
          # path holds the cycle backwards; rotate it to begin at its
          # smallest module so that each cycle is reported once.
          low = 1
          for (m = 2; m <= len; m++) if (path[m] < path[low]) low = m
          text = ""
          for (m = 0; m < len; m++) {
            idx = low - m; while (idx < 1) idx += len
            cyc[m + 1] = path[idx]
            text = text cyc[m + 1] " -> "
          }
          text = text cyc[1]
          if (text in reported) continue
          reported[text] = 1
          print folder ": module cycle " text
          for (m = 1; m <= len; m++) {
            to = m < len ? cyc[m + 1] : cyc[1]
            print "  " why[cyc[m], to]
          }
          status = 1
        }
        exit status
      }' || status=1
done
if [ "$status" -ne 0 ]; then
  echo "Includes between the modules of a folder run one way (a module is a file stem up to its first \"_\")."
fi
exit "$status"
