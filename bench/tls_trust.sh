#!/usr/bin/env bash
# Measures what the size of the trusted CA set costs corvane: the single-VPC
# flow on the sandbox (scripts/sandbox.sh), run with SSL_CERT_FILE naming the
# system CA bundle plus the stand-in's CA ("bundle") and with the stand-in's CA
# alone ("one CA"), interleaved, N pairs. Prints corvane's CPU time (user +
# system) per run, the ratio bundle / one CA per pair with its median and
# range, and the TLS handshakes the controller stand-in completed per flow
# (each of its connections carries one request), with how many resumed an
# earlier session.
#
#   bench/tls_trust.sh [N]           (N pairs, default 5; BUILD_DIR as for the
#                                     sandbox; CA_BUNDLE: the system bundle,
#                                     default /etc/ssl/certs/ca-certificates.crt)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
PAIRS=${1:-5}
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
CA_BUNDLE=${CA_BUNDLE:-/etc/ssl/certs/ca-certificates.crt}
WORK=${BENCH_DIR:-/tmp/corvane-bench-tls}
[ -r "$CA_BUNDLE" ] || { echo "bench: cannot read the CA bundle $CA_BUNDLE" >&2; exit 1; }
case "$PAIRS" in '' | *[!0-9]* | 0) echo "bench: N must be a positive number" >&2; exit 2 ;; esac
rm -rf "$WORK"
mkdir -p "$WORK"
. "$ROOT/scripts/lib/find_python.sh"
PY=$(find_python)

# Runs a command and writes its CPU time (user + system, in seconds, to the
# microsecond: /usr/bin/time shows only hundredths) to FILE; ends with the
# command's status.
cat >"$WORK/cpu_time.py" <<'PYEOF'
import os, subprocess, sys
child = subprocess.Popen(sys.argv[2:])
_, status, usage = os.wait4(child.pid, 0)
with open(sys.argv[1], "w") as out:
    out.write(f"{usage.ru_utime + usage.ru_stime:.6f}\n")
sys.exit(os.waitstatus_to_exitcode(status))
PYEOF

# run KIND INDEX: one flow; appends "KIND INDEX CPU HANDSHAKES RESUMED" to runs.txt.
run() {
  local kind=$1 index=$2 dir=$WORK/$1-$2 status=0
  local extra=()
  [ "$kind" = bundle ] && extra=(SANDBOX_EXTRA_CA="$CA_BUNDLE")
  env "${extra[@]}" SANDBOX_DIR="$dir" SANDBOX_QUIET=1 BUILD_DIR="$BUILD_DIR" \
    SANDBOX_WRAP="$PY $WORK/cpu_time.py $WORK/$kind-$index.time" \
    bash "$ROOT/scripts/sandbox.sh" >"$WORK/$kind-$index.out" 2>&1 || status=$?
  if [ "$status" != 0 ]; then
    cat "$WORK/$kind-$index.out"
    echo "bench: the $kind flow (pair $index) ended with status $status" >&2
    exit 1
  fi
  "$PY" - "$kind" "$index" "$WORK/$kind-$index.time" "$dir/controller-record.json" \
    >>"$WORK/runs.txt" <<'PYEOF'
import json, sys
kind, index, times, record = sys.argv[1:]
r = json.load(open(record))
print(kind, index, open(times).read().strip(), r["tls_handshakes"],
      r["resumed_tls_handshakes"])
PYEOF
}

for i in $(seq "$PAIRS"); do
  # Alternate which kind goes first, so that neither always runs on a warm cache.
  if [ $((i % 2)) = 1 ]; then run one "$i"; run bundle "$i"; else run bundle "$i"; run one "$i"; fi
done

"$PY" - "$WORK/runs.txt" "$CA_BUNDLE" <<'PYEOF'
import statistics, sys
runs = [line.split() for line in open(sys.argv[1])]
bundle_certs = open(sys.argv[2]).read().count("BEGIN CERTIFICATE")
cpu = {(k, int(i)): float(c) for k, i, c, _, _ in runs}
pairs = sorted({i for _, i in cpu})
print(f"single-VPC flow on the sandbox, {len(pairs)} interleaved pairs")
print(f"  SSL_CERT_FILE: bundle = {sys.argv[2]} ({bundle_certs} certificates) + the stand-in's CA;"
      " one CA = the stand-in's CA")
ratios = []
for i in pairs:
    ratio = cpu["bundle", i] / cpu["one", i] if cpu["one", i] > 0 else float("inf")
    ratios.append(ratio)
    print(f"  pair {i}: corvane CPU bundle {cpu['bundle', i]:.4f} s, one CA {cpu['one', i]:.4f} s,"
          f" ratio {ratio:.2f}")
for kind, label in (("bundle", "bundle"), ("one", "one CA")):
    values = [cpu[kind, i] for i in pairs]
    print(f"  {label:7} CPU: median {statistics.median(values):.4f} s")
print(f"  CPU ratio bundle / one CA: median {statistics.median(ratios):.2f}"
      f" (range {min(ratios):.2f}-{max(ratios):.2f})")
for kind, label in (("bundle", "bundle"), ("one", "one CA")):
    hs = sorted({(int(h), int(r)) for k, _, _, h, r in runs if k == kind})
    shown = ", ".join(f"{h} ({r} resumed)" for h, r in hs)
    print(f"  TLS handshakes per flow, {label}: {shown}")
PYEOF
