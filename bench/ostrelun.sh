#!/usr/bin/env bash
# Measures one run of mode ostrelun on loopback: the AWS emulator
# (tests/fakes/moto/corvane_moto.py) and the controller stand-in acting in it
# (fake_controller --ec2-endpoint), a VPC with 4 NAT gateways, each with a
# private route table and a day of traffic, hs_mode 2 (a spoke gateway per
# NAT gateway), tests off. Reports the wall time, CPU and peak memory of
# corvane, its AWS requests by action (as the emulator carried them out), its
# controller requests by action, and the run's status.
#
#   bench/ostrelun.sh            (BUILD_DIR: build folder, default build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
WORK=${BENCH_DIR:-/tmp/corvane-bench-ostrelun}
REGION=us-east-1

die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

. "$ROOT/scripts/lib/find_python.sh"

MOTO_PID=""
CONTROLLER_PID=""
stop_servers() {
  for pid in "$CONTROLLER_PID" "$MOTO_PID"; do
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  CONTROLLER_PID=""
  MOTO_PID=""
}
trap stop_servers EXIT

PY=$(find_python)
CORVANE=$BUILD_DIR/src/app/corvane
FAKE_CONTROLLER=$BUILD_DIR/tests/fakes/controller/fake_controller
if [ ! -x "$CORVANE" ] || [ ! -x "$FAKE_CONTROLLER" ]; then
  cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja >/dev/null
  cmake --build "$BUILD_DIR" -j 2 --target corvane fake_controller >/dev/null
fi

rm -rf "$WORK"
mkdir -p "$WORK/controller"
cd "$WORK"
ACTIONS=$WORK/aws-actions.log
free_port() { "$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

MOTO_PORT=$(free_port)
ENDPOINT=http://127.0.0.1:$MOTO_PORT
CORVANE_MOTO_ACTION_LOG=$ACTIONS "$PY" "$ROOT/tests/fakes/moto/corvane_moto.py" -H 127.0.0.1 -p "$MOTO_PORT" \
  >moto.log 2>&1 &
MOTO_PID=$!
for _ in $(seq 600); do
  curl -sf -o /dev/null "$ENDPOINT/moto-api/" && break
  kill -0 "$MOTO_PID" 2>/dev/null || die "the emulator did not start; see $WORK/moto.log"
  sleep 0.1
done

# The VPC: 4 public subnets with a NAT gateway each on its own EIP, a private
# route table per NAT gateway, an internet gateway for the public table, a
# day of traffic per NAT gateway (sizing order 0 < 1 < 2 < 3), the bucket.
"$PY" - "$ENDPOINT" "$REGION" >ids.json <<'EOF'
import datetime, json, sys
import boto3
endpoint, region = sys.argv[1], sys.argv[2]
kw = dict(endpoint_url=endpoint, region_name=region, aws_access_key_id="testing", aws_secret_access_key="testing")
ec2, cw, s3 = boto3.client("ec2", **kw), boto3.client("cloudwatch", **kw), boto3.client("s3", **kw)
vpc = ec2.create_vpc(CidrBlock="10.70.0.0/16")["Vpc"]["VpcId"]
igw = ec2.create_internet_gateway()["InternetGateway"]["InternetGatewayId"]
ec2.attach_internet_gateway(InternetGatewayId=igw, VpcId=vpc)
public = ec2.create_route_table(VpcId=vpc)["RouteTable"]["RouteTableId"]
ec2.create_route(RouteTableId=public, DestinationCidrBlock="0.0.0.0/0", GatewayId=igw)
when = datetime.datetime.now(datetime.timezone.utc) - datetime.timedelta(days=2)
nats = []
for i in range(4):
    subnet = ec2.create_subnet(VpcId=vpc, CidrBlock=f"10.70.{i + 1}.0/24",
                               AvailabilityZone=region + "abcd"[i])["Subnet"]["SubnetId"]
    alloc = ec2.allocate_address(Domain="vpc")["AllocationId"]
    nat = ec2.create_nat_gateway(SubnetId=subnet, AllocationId=alloc)["NatGateway"]["NatGatewayId"]
    rtb = ec2.create_route_table(VpcId=vpc)["RouteTable"]["RouteTableId"]
    ec2.create_route(RouteTableId=rtb, DestinationCidrBlock="0.0.0.0/0", NatGatewayId=nat)
    for metric in ("BytesInFromDestination", "BytesInFromSource"):
        cw.put_metric_data(Namespace="AWS/NATGateway", MetricData=[{
            "MetricName": metric, "Dimensions": [{"Name": "NatGatewayId", "Value": nat}],
            "Timestamp": when, "Value": float(10 ** (6 + 2 * i)), "Unit": "Bytes"}])
    nats.append(nat)
s3.create_bucket(Bucket="mirror")
print(json.dumps({"vpc": vpc, "nats": nats}))
EOF
VPC=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["vpc"])' ids.json)

printf '%s' '{"users": {"admin": "bench-pass"}, "api_token": "bench-token", "accounts": [], "gateways": []}' \
  >controller-state.json
STANDIN_AWS_ACCESS_KEY_ID=testing STANDIN_AWS_SECRET_ACCESS_KEY=testing \
  "$FAKE_CONTROLLER" --dir "$WORK/controller" --info controller-info.json --state controller-state.json \
  --record controller-record.json --ec2-endpoint "$ENDPOINT" --region "$REGION" >controller.log 2>&1 &
CONTROLLER_PID=$!
for _ in $(seq 300); do
  [ -s controller-info.json ] && break
  kill -0 "$CONTROLLER_PID" 2>/dev/null || die "the controller stand-in did not start; see controller.log"
  sleep 0.1
done
CONTROLLER=$("$PY" -c 'import json,sys; print(json.load(open(sys.argv[1]))["address"])' controller-info.json)

cat >ostrelun.yaml <<EOF
id: ostrelun
log_output_path: $WORK
workflow_account: null
vpc:
  vpc_id: $VPC
  aws_account_id: "123456789012"
  aws_account_name: bench
  role_name: bench-role
  region: $REGION
  ctrl_role_app: ctrl-app
  ctrl_role_ec2: ctrl-ec2
  hs_mode: 2
  spoke_gw_name: spoke
  spoke_gw_size: null
  spoke_gw_tag: env,bench
  tag_route_table: {key: migrated, value: "yes"}
controller:
  controller_ip: "$CONTROLLER"
  controller_user: admin
  controller_password_env: BENCH_CONTROLLER_PASSWORD
backup:
  backup_folder: $WORK/backup
  natgw_backup_dir: natgw
  s3_bucket: mirror
test:
  enable_test: false
  input_test_config: $WORK/test-in.json
  output_test_config: $WORK/test-out.json
EOF

echo "# corvane starts" >>"$ACTIONS"
set +e
env -i PATH=/usr/bin:/bin HOME="$WORK" AWS_ENDPOINT_URL="$ENDPOINT" \
  AWS_ACCESS_KEY_ID=testing AWS_SECRET_ACCESS_KEY=testing AWS_DEFAULT_REGION=$REGION \
  AWS_EC2_METADATA_SERVICE_ENDPOINT=http://127.0.0.1:9 SSL_CERT_FILE="$WORK/controller/ca.pem" \
  CORVANE_TEST_WAITER_DELAY_MS=0 BENCH_CONTROLLER_PASSWORD=bench-pass \
  /usr/bin/time -v -o "$WORK/corvane-time.txt" "$CORVANE" --yaml_file "$WORK/ostrelun.yaml" \
  >corvane.out 2>corvane.err
STATUS=$?
set -e
echo "# corvane ended" >>"$ACTIONS"
stop_servers
if [ "$STATUS" != 0 ]; then
  cat corvane.out corvane.err
  die "corvane ended with status $STATUS"
fi

TIMES=$WORK/corvane-time.txt
field() { sed -n "s/^[[:space:]]*$1: //p" "$TIMES"; }
run_actions() { sed -n '/^# corvane starts/,/^# corvane ended/{/^#/d;p}' "$ACTIONS"; }
echo "ostrelun on the emulator (4 NAT gateways, hs_mode 2, tests off): status $STATUS"
echo "  wall time:          $(field 'Elapsed (wall clock) time (h:mm:ss or m:ss)')"
echo "  user / system CPU:  $(field 'User time (seconds)') s / $(field 'System time (seconds)') s"
echo "  peak memory (RSS):  $(field 'Maximum resident set size (kbytes)') kB"
echo "  AWS requests:       $(run_actions | wc -l) (the stand-in's own EC2 requests included)"
run_actions | sort | uniq -c | sort -k1,1nr -k2 | awk '{printf "    %-30s %s\n", $2, $1}'
"$PY" - "$WORK/controller-record.json" <<'PYEOF'
import collections, json, sys
requests = json.load(open(sys.argv[1]))["requests"]
print(f"  controller requests: {len(requests)}")
counts = collections.Counter(dict(r["form"]).get("action") or dict(r.get("query", [])).get("action", "?")
                             for r in requests)
for action, n in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0])):
    print(f"    {action:30} {n}")
PYEOF
find "$WORK/backup" -type f | sed "s|$WORK/backup/||" | sort | sed 's/^/    /' >files.txt
echo "  files in the backup folder: $(wc -l <files.txt)"
