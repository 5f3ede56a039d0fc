#!/usr/bin/env bash
# A sandbox for corvane's single-VPC flow, on loopback only:
#   1. starts the AWS emulator (moto, from tests/fakes/moto/corvane_moto.py)
#      and the controller stand-in (fake_controller), each on a free port;
#   2. seeds a small VPC: two public subnets, an internet gateway, two NAT
#      gateways on their own EIPs, private route tables with routes to them (one
#      also with an RFC1918 route and VGW propagation), and on the controller
#      the VPC's spoke gateway "spoke-a" with its HA gateway, attached to
#      "transit-1";
#   3. runs the single-VPC flow against them, answering "yes" to the
#      confirmation, and shows what it printed;
#   4. with SANDBOX_ROLLBACK=1, runs rollback next for the same VPC;
#   5. shows the VPC afterwards, the backups and the controller requests, then
#      stops both servers.
# Running it again starts from scratch. Nothing leaves the machine.
#
# Settings (environment):
#   BUILD_DIR         build folder holding corvane and fake_controller
#                     (default: build; built when missing)
#   SANDBOX_DIR       work folder, emptied first (default: /tmp/corvane-sandbox)
#   SANDBOX_REGION    region of the VPC (default: us-east-1)
#   SANDBOX_WRAP      command words put before corvane (bench/ uses
#                     "/usr/bin/time -v -o FILE")
#   SANDBOX_ROLLBACK=1  run rollback after a flow that ended with status 0;
#                     the sandbox then ends with rollback's status
#   SANDBOX_ROLLBACK_WRAP  command words put before rollback
#   SANDBOX_QUIET=1   skip the report of step 5 (the files stay in SANDBOX_DIR)
#   SANDBOX_EXTRA_CA  PEM file of more certificates for corvane and rollback to
#                     trust: SSL_CERT_FILE then names one file holding these
#                     and, last, the stand-in's CA (bench/tls_trust.sh puts the
#                     system bundle there)
#   CORVANE_MOTO_ACTION_LOG  file that receives every AWS action the emulator
#                     carries out, one a line; the corvane run lies between the
#                     lines "# corvane starts" and "# corvane ended", the
#                     rollback run between "# rollback starts" and
#                     "# rollback ended"
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
SANDBOX_DIR=${SANDBOX_DIR:-/tmp/corvane-sandbox}
REGION=${SANDBOX_REGION:-us-east-1}
read -r -a WRAP <<<"${SANDBOX_WRAP:-}"
read -r -a ROLLBACK_WRAP <<<"${SANDBOX_ROLLBACK_WRAP:-}"

say() { printf '\n== %s\n' "$*"; }
die() { printf 'sandbox: %s\n' "$*" >&2; exit 1; }

. "$ROOT/scripts/lib/find_python.sh"

free_port() { "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

MOTO_PID=""
CONTROLLER_PID=""
stop_servers() {
  if [ -n "$CONTROLLER_PID" ]; then
    kill -TERM "$CONTROLLER_PID" 2>/dev/null || true
    wait "$CONTROLLER_PID" 2>/dev/null || true
    CONTROLLER_PID=""
  fi
  if [ -n "$MOTO_PID" ]; then
    kill -TERM "$MOTO_PID" 2>/dev/null || true
    wait "$MOTO_PID" 2>/dev/null || true
    MOTO_PID=""
  fi
}
trap stop_servers EXIT

PY=$(find_python)
if [ ! -x "$BUILD_DIR/src/app/corvane" ] || [ ! -x "$BUILD_DIR/src/app/rollback" ] ||
   [ ! -x "$BUILD_DIR/tests/fakes/controller/fake_controller" ]; then
  say "Building corvane, rollback and fake_controller in $BUILD_DIR"
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
  cmake --build "$BUILD_DIR" -j "$(nproc)" --target corvane rollback fake_controller >/dev/null
fi
CORVANE=$BUILD_DIR/src/app/corvane
ROLLBACK=$BUILD_DIR/src/app/rollback
FAKE_CONTROLLER=$BUILD_DIR/tests/fakes/controller/fake_controller

rm -rf "$SANDBOX_DIR"
mkdir -p "$SANDBOX_DIR/controller"
cd "$SANDBOX_DIR"

say "Starting the AWS emulator"
MOTO_PORT=$(free_port)
ENDPOINT=http://127.0.0.1:$MOTO_PORT
"$PY" "$ROOT/tests/fakes/moto/corvane_moto.py" -H 127.0.0.1 -p "$MOTO_PORT" >moto.log 2>&1 &
MOTO_PID=$!
for _ in $(seq 600); do
  curl -sf -o /dev/null "$ENDPOINT/moto-api/" && break
  kill -0 "$MOTO_PID" 2>/dev/null || die "the emulator did not start; see $SANDBOX_DIR/moto.log"
  sleep 0.1
done
curl -sf -o /dev/null "$ENDPOINT/moto-api/" || die "the emulator does not answer; see $SANDBOX_DIR/moto.log"
echo "emulator at $ENDPOINT"

say "Seeding the VPC"
"$PY" "$ROOT/scripts/sandbox_seed.py" seed "$ENDPOINT" "$REGION" >ids.json
VPC=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["vpc"])' ids.json)
"$PY" "$ROOT/scripts/sandbox_seed.py" report "$ENDPOINT" "$REGION" ids.json

say "Starting the controller stand-in"
"$PY" - "$VPC" "$REGION" >controller-state.json <<'EOF'
import json, sys
vpc, region = sys.argv[1], sys.argv[2]
gw = {"gw_name": "spoke-a", "vpc_id": vpc, "vpc_region": region, "account_name": "acct-1",
      "vpc_size": "t3.small", "high_perf": "no", "gw_subnet_cidr": "10.0.100.0/28",
      "gw_zone": region + "a", "transit_gw_name": "transit-1", "enable_nat": "yes",
      "public_ip": "198.51.100.20", "domain": "prod", "customized_cidr_list": ["10.50.0.0/16"]}
ha = dict(gw, gw_name="spoke-a-hagw", gw_subnet_cidr="10.0.101.0/28", gw_zone=region + "b",
          public_ip="198.51.100.21")
print(json.dumps({"users": {"admin": "sandbox-pass"}, "accounts": [{"account_name": "acct-1"}],
                  "gateways": [gw, ha]}))
EOF
"$FAKE_CONTROLLER" --dir "$SANDBOX_DIR/controller" --info controller-info.json \
  --state controller-state.json --record controller-record.json >controller.log 2>&1 &
CONTROLLER_PID=$!
for _ in $(seq 300); do
  [ -s controller-info.json ] && break
  kill -0 "$CONTROLLER_PID" 2>/dev/null || die "the controller stand-in did not start; see controller.log"
  sleep 0.1
done
[ -s controller-info.json ] || die "the controller stand-in does not answer"
CONTROLLER=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["address"])' controller-info.json)
echo "controller at https://$CONTROLLER (CA $SANDBOX_DIR/controller/ca.pem)"
TRUST=$SANDBOX_DIR/controller/ca.pem
if [ -n "${SANDBOX_EXTRA_CA:-}" ]; then
  TRUST=$SANDBOX_DIR/trust.pem
  cat "$SANDBOX_EXTRA_CA" "$SANDBOX_DIR/controller/ca.pem" >"$TRUST"
  echo "trusting $TRUST ($SANDBOX_EXTRA_CA and the stand-in's CA)"
fi

printf '[sandbox]\naws_access_key_id = testing\naws_secret_access_key = testing\n' >credentials
printf '[profile sandbox]\nregion = %s\n' "$REGION" >config

say "Running: corvane --controller-ip $CONTROLLER --controller-user admin --controller-password *** --profile sandbox --region $REGION --vpc $VPC --backupdir $SANDBOX_DIR/backups"
[ -n "${CORVANE_MOTO_ACTION_LOG:-}" ] && echo "# corvane starts" >>"$CORVANE_MOTO_ACTION_LOG"
set +e
echo yes | env -i PATH=/usr/bin:/bin HOME="$SANDBOX_DIR" \
  AWS_ENDPOINT_URL="$ENDPOINT" AWS_CONFIG_FILE="$SANDBOX_DIR/config" \
  AWS_SHARED_CREDENTIALS_FILE="$SANDBOX_DIR/credentials" \
  AWS_EC2_METADATA_SERVICE_ENDPOINT=http://127.0.0.1:9 \
  SSL_CERT_FILE="$TRUST" CORVANE_TEST_WAITER_DELAY_MS=100 \
  setsid "${WRAP[@]}" "$CORVANE" --controller-ip "$CONTROLLER" --controller-user admin \
  --controller-password sandbox-pass --profile sandbox --region "$REGION" --vpc "$VPC" \
  --backupdir "$SANDBOX_DIR/backups" >corvane.out 2>corvane.err
STATUS=$?
set -e
[ -n "${CORVANE_MOTO_ACTION_LOG:-}" ] && echo "# corvane ended" >>"$CORVANE_MOTO_ACTION_LOG"
cat corvane.out
[ -s corvane.err ] && { echo "--- standard error:"; cat corvane.err; }
echo "--- exit status: $STATUS"

if [ "${SANDBOX_ROLLBACK:-0}" = 1 ] && [ "$STATUS" = 0 ]; then
  say "Running: rollback --controller-ip $CONTROLLER --controller-user admin --controller-password *** --profile sandbox --region $REGION --vpc $VPC --backupdir $SANDBOX_DIR/backups"
  [ -n "${CORVANE_MOTO_ACTION_LOG:-}" ] && echo "# rollback starts" >>"$CORVANE_MOTO_ACTION_LOG"
  set +e
  env -i PATH=/usr/bin:/bin HOME="$SANDBOX_DIR" \
    AWS_ENDPOINT_URL="$ENDPOINT" AWS_CONFIG_FILE="$SANDBOX_DIR/config" \
    AWS_SHARED_CREDENTIALS_FILE="$SANDBOX_DIR/credentials" \
    AWS_EC2_METADATA_SERVICE_ENDPOINT=http://127.0.0.1:9 \
    SSL_CERT_FILE="$TRUST" CORVANE_TEST_WAITER_DELAY_MS=100 \
    setsid "${ROLLBACK_WRAP[@]}" "$ROLLBACK" --controller-ip "$CONTROLLER" --controller-user admin \
    --controller-password sandbox-pass --profile sandbox --region "$REGION" --vpc "$VPC" \
    --backupdir "$SANDBOX_DIR/backups" </dev/null >rollback.out 2>rollback.err
  STATUS=$?
  set -e
  [ -n "${CORVANE_MOTO_ACTION_LOG:-}" ] && echo "# rollback ended" >>"$CORVANE_MOTO_ACTION_LOG"
  cat rollback.out
  [ -s rollback.err ] && { echo "--- standard error:"; cat rollback.err; }
  echo "--- exit status: $STATUS"
fi

if [ "${SANDBOX_QUIET:-0}" != 1 ]; then
  say "The VPC afterwards"
  "$PY" "$ROOT/scripts/sandbox_seed.py" report "$ENDPOINT" "$REGION" ids.json
  say "Backups"
  (cd "$SANDBOX_DIR/backups" && find . -type f | sort)
fi
stop_servers
if [ "${SANDBOX_QUIET:-0}" != 1 ]; then
  say "Controller requests"
  "$PY" -c '
import json, sys
for r in json.load(open(sys.argv[1]))["requests"]:
    form = dict(r["form"])
    name = form.get("gw_name") or form.get("gateway_name") or form.get("spoke_gw") or form.get("attachment_name") or ""
    print("  " + form.get("action", "?") + (" " + name if name else ""))
' controller-record.json
fi
echo
echo "sandbox: files in $SANDBOX_DIR"
exit "$STATUS"
