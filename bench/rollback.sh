#!/usr/bin/env bash
# Measures one rollback on the sandbox (scripts/sandbox.sh with
# SANDBOX_ROLLBACK=1: the single-VPC flow, then rollback of the same VPC):
# wall time, CPU time and its share of the wall time, and peak memory of
# rollback, its AWS requests by action (as the emulator received them) and its
# controller requests by action. Targets: peak RSS under 20 MiB, own CPU
# under 5 % of the wall time.
#
#   bench/rollback.sh            (BUILD_DIR as for the sandbox)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
WORK=${BENCH_DIR:-/tmp/corvane-bench-rollback}
rm -rf "$WORK"
mkdir -p "$WORK"
ACTIONS=$WORK/aws-actions.log
TIMES=$WORK/rollback-time.txt

status=0
SANDBOX_DIR=$WORK/sandbox SANDBOX_QUIET=1 SANDBOX_ROLLBACK=1 CORVANE_MOTO_ACTION_LOG=$ACTIONS \
  SANDBOX_ROLLBACK_WRAP="/usr/bin/time -v -o $TIMES" BUILD_DIR=$BUILD_DIR \
  bash "$ROOT/scripts/sandbox.sh" >"$WORK/sandbox.out" 2>&1 || status=$?
if [ "$status" != 0 ] || [ ! -s "$TIMES" ]; then
  cat "$WORK/sandbox.out"
  echo "bench: the sandbox run ended with status $status" >&2
  exit 1
fi

field() { sed -n "s/^[[:space:]]*$1: //p" "$TIMES"; }
wall=$(field 'Elapsed (wall clock) time (h:mm:ss or m:ss)')
user=$(field 'User time (seconds)')
sys=$(field 'System time (seconds)')
rss=$(field 'Maximum resident set size (kbytes)')
share=$(python3 -c '
import sys
wall = sys.argv[1].split(":")
seconds = sum(float(p) * 60 ** i for i, p in enumerate(reversed(wall)))
print(f"{100 * (float(sys.argv[2]) + float(sys.argv[3])) / seconds:.1f}")' "$wall" "$user" "$sys")
rollback_actions() { sed -n '/^# rollback starts/,/^# rollback ended/{/^#/d;p}' "$ACTIONS"; }
echo "rollback on the sandbox (after the single-VPC flow: 2 NAT gateways, spoke gateway)"
echo "  wall time:          $wall"
echo "  user / system CPU:  $user s / $sys s ($share % of the wall time; target < 5 %)"
echo "  peak memory (RSS):  $rss kB (target < 20480 kB)"
echo "  AWS requests:       $(rollback_actions | wc -l)"
rollback_actions | sort | uniq -c | sort -k1,1nr -k2 | awk '{printf "    %-30s %s\n", $2, $1}'
python3 - "$WORK/sandbox/controller-record.json" <<'PYEOF'
import collections, json, sys
requests = json.load(open(sys.argv[1]))["requests"]
# The rollback's requests follow its own login, the second of the record.
logins = [i for i, r in enumerate(requests) if dict(r["form"]).get("action") == "login"]
requests = requests[logins[1]:] if len(logins) > 1 else []
print(f"  controller requests: {len(requests)}")
counts = collections.Counter(dict(r["form"]).get("action", "?") for r in requests)
for action, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])):
    print(f"    {action:30} {n}")
PYEOF
