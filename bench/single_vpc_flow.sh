#!/usr/bin/env bash
# Measures one single-VPC run on the sandbox (scripts/sandbox.sh): wall time
# and peak memory of corvane, its AWS requests by action (as the emulator
# received them), its controller requests by action, and the time of a cold
# `corvane --help` (the first start of the program, then the median of five).
#
#   bench/single_vpc_flow.sh            (BUILD_DIR as for the sandbox)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
WORK=${BENCH_DIR:-/tmp/corvane-bench}
rm -rf "$WORK"
mkdir -p "$WORK"
ACTIONS=$WORK/aws-actions.log
TIMES=$WORK/corvane-time.txt

status=0
SANDBOX_DIR=$WORK/sandbox SANDBOX_QUIET=1 CORVANE_MOTO_ACTION_LOG=$ACTIONS \
  SANDBOX_WRAP="/usr/bin/time -v -o $TIMES" BUILD_DIR=$BUILD_DIR \
  bash "$ROOT/scripts/sandbox.sh" >"$WORK/sandbox.out" 2>&1 || status=$?
if [ "$status" != 0 ]; then
  cat "$WORK/sandbox.out"
  echo "bench: the sandbox run ended with status $status" >&2
  exit 1
fi

field() { sed -n "s/^[[:space:]]*$1: //p" "$TIMES"; }
echo "single-VPC flow on the sandbox (2 NAT gateways, existing spoke gateway)"
echo "  wall time:          $(field 'Elapsed (wall clock) time (h:mm:ss or m:ss)')"
echo "  user / system CPU:  $(field 'User time (seconds)') s / $(field 'System time (seconds)') s"
echo "  peak memory (RSS):  $(field 'Maximum resident set size (kbytes)') kB"
echo "  AWS requests:       $(sed -n '/^# corvane starts/,/^# corvane ended/{/^#/d;p}' "$ACTIONS" | wc -l)"
sed -n '/^# corvane starts/,/^# corvane ended/{/^#/d;p}' "$ACTIONS" | sort | uniq -c | sort -k1,1nr -k2 |
  awk '{printf "    %-30s %s\n", $2, $1}'
python3 - "$WORK/sandbox/controller-record.json" <<'PYEOF'
import collections, json, sys
requests = json.load(open(sys.argv[1]))["requests"]
print(f"  controller requests: {len(requests)}")
counts = collections.Counter(dict(r["form"]).get("action", "?") for r in requests)
for action, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])):
    print(f"    {action:30} {n}")
PYEOF

CORVANE=$BUILD_DIR/src/app/corvane
help_time() { /usr/bin/time -f '%e %M' "$CORVANE" --help 2>&1 >/dev/null | tail -1; }
first=$(help_time)
runs=()
for _ in 1 2 3 4 5; do runs+=("$(help_time | cut -d' ' -f1)"); done
median=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 3p)
echo "  corvane --help:     first $(echo "$first" | cut -d' ' -f1) s (peak $(echo "$first" | cut -d' ' -f2) kB), median of 5 then $median s"
