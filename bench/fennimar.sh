#!/usr/bin/env bash
# Measures mode fennimar on the AWS emulator (moto, from
# tests/fakes/moto/corvane_moto.py): one account and region holding N VPCs of
# two NAT gateways each (two subnets, a route table per NAT gateway with its
# default route). It runs corvane once with 1 VPC and once with N (default
# 20), each on a fresh emulator, and prints wall time, peak memory and the
# AWS requests by action per VPC. It fails when a run does not end with
# status 0, when a VPC is left with other than one NAT gateway, or when the
# requests per VPC differ between the two runs (the cost of a VPC must not
# grow with the number of VPCs).
#
#   bench/fennimar.sh [N]        (BUILD_DIR: build folder, default build)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
case "$BUILD_DIR" in /*) ;; *) BUILD_DIR=$ROOT/$BUILD_DIR ;; esac
N=${1:-20}
WORK=${BENCH_DIR:-/tmp/corvane-bench-fennimar}
REGION=us-east-1
CORVANE=$BUILD_DIR/src/app/corvane
[ -x "$CORVANE" ] || { echo "bench: build corvane first ($CORVANE)" >&2; exit 1; }

die() { printf 'bench: %s\n' "$*" >&2; exit 1; }
. "$ROOT/scripts/lib/find_python.sh"
PY=$(find_python)

MOTO_PID=""
stop_moto() {
  if [ -n "$MOTO_PID" ]; then
    kill -TERM "$MOTO_PID" 2>/dev/null || true
    wait "$MOTO_PID" 2>/dev/null || true
    MOTO_PID=""
  fi
}
trap stop_moto EXIT

# run_once COUNT DIR: a fresh emulator, COUNT VPCs seeded, one corvane run.
run_once() {
  local count=$1 dir=$2
  rm -rf "$dir"
  mkdir -p "$dir"
  local port
  port=$("$PY" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  local endpoint=http://127.0.0.1:$port
  CORVANE_MOTO_ACTION_LOG=$dir/actions.log "$PY" "$ROOT/tests/fakes/moto/corvane_moto.py" \
    -H 127.0.0.1 -p "$port" >"$dir/moto.log" 2>&1 &
  MOTO_PID=$!
  for _ in $(seq 600); do
    curl -sf -o /dev/null "$endpoint/moto-api/" && break
    kill -0 "$MOTO_PID" 2>/dev/null || die "the emulator did not start; see $dir/moto.log"
    sleep 0.1
  done
  AWS_ACCESS_KEY_ID=testing AWS_SECRET_ACCESS_KEY=testing "$PY" - "$endpoint" "$REGION" "$count" "$dir" <<'PYEOF'
import sys, boto3
endpoint, region, count, out = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
ec2 = boto3.client("ec2", endpoint_url=endpoint, region_name=region)
boto3.client("s3", endpoint_url=endpoint, region_name=region).create_bucket(Bucket="bench-backups")
vpcs = []
for v in range(count):
    vpc = ec2.create_vpc(CidrBlock=f"10.{v}.0.0/16")["Vpc"]["VpcId"]
    for az, n in (("a", 1), ("b", 2)):
        subnet = ec2.create_subnet(VpcId=vpc, CidrBlock=f"10.{v}.{n}.0/24",
                                   AvailabilityZone=region + az)["Subnet"]["SubnetId"]
        alloc = ec2.allocate_address(Domain="vpc")["AllocationId"]
        nat = ec2.create_nat_gateway(SubnetId=subnet, AllocationId=alloc)["NatGateway"]["NatGatewayId"]
        rtb = ec2.create_route_table(VpcId=vpc)["RouteTable"]["RouteTableId"]
        ec2.create_route(RouteTableId=rtb, DestinationCidrBlock="0.0.0.0/0", NatGatewayId=nat)
    vpcs.append(vpc)
with open(out + "/config.yaml", "w") as f:
    f.write(f"""id: fennimar
terraform: {{terraform_output: {out}/out, tf_cloud: null, module_name: m, terraform_version: '1.5',
            tessaro_provider: p, aws_provider: a}}
tessaro: {{controller_ip: 127.0.0.1, tf_controller_access: {{username: admin}},
          ctrl_role_app: ctrl-app, ctrl_role_ec2: ctrl-ec2, gateway_role_app: gw-app, gateway_role_ec2: gw-ec2}}
aws: {{s3: {{name: bench-backups, role_name: s3-role, account: '123456789012', region: {region}}}}}
config: {{natgw_backup_dir: natgw, import_resources: false}}
account_info:
  - account_id: '123456789012'
    role_name: corvane-role
    account_name: bench
    hpe: 'false'
    max_hpe_performance: null
    spoke_ha: 'false'
    spoke_gw_size: null
    regions:
      - region: {region}
        vpcs:
""")
    for i, vpc in enumerate(vpcs):
        f.write(f"          - {{vpc_id: {vpc}, spoke_gw_size: null, spoke_gw_name: spoke-{i}}}\n")
with open(out + "/vpcs.txt", "w") as f:
    f.write("\n".join(vpcs) + "\n")
PYEOF
  echo "# corvane starts" >>"$dir/actions.log"
  local status=0
  env -i PATH=/usr/bin:/bin HOME="$dir" AWS_ENDPOINT_URL="$endpoint" \
    AWS_ACCESS_KEY_ID=testing AWS_SECRET_ACCESS_KEY=testing AWS_DEFAULT_REGION=$REGION \
    AWS_CONFIG_FILE=/dev/null AWS_SHARED_CREDENTIALS_FILE=/dev/null \
    AWS_EC2_METADATA_SERVICE_ENDPOINT=http://127.0.0.1:9 CORVANE_TEST_WAITER_DELAY_MS=0 \
    /usr/bin/time -v -o "$dir/time.txt" "$CORVANE" --yaml_file "$dir/config.yaml" \
    >"$dir/corvane.out" 2>"$dir/corvane.err" || status=$?
  echo "# corvane ended" >>"$dir/actions.log"
  [ "$status" = 0 ] || { tail -20 "$dir/corvane.out" "$dir/corvane.err"; die "corvane ended with status $status ($dir)"; }
  AWS_ACCESS_KEY_ID=testing AWS_SECRET_ACCESS_KEY=testing "$PY" - "$endpoint" "$REGION" "$dir/vpcs.txt" <<'PYEOF'
import sys, boto3
ec2 = boto3.client("ec2", endpoint_url=sys.argv[1], region_name=sys.argv[2])
for vpc in open(sys.argv[3]).read().split():
    nats = ec2.describe_nat_gateways(Filters=[{"Name": "vpc-id", "Values": [vpc]},
                                             {"Name": "state", "Values": ["available"]}])["NatGateways"]
    if len(nats) != 1:
        sys.exit(f"bench: {vpc} has {len(nats)} available NAT gateways, expected 1")
PYEOF
  stop_moto
  sed -n '/^# corvane starts/,/^# corvane ended/{/^#/d;p}' "$dir/actions.log" | sort | uniq -c |
    awk -v n="$count" '{printf "%s %s\n", $2, $1 / n}' >"$dir/per-vpc.txt"
}

run_once 1 "$WORK/one"
run_once "$N" "$WORK/many"

field() { sed -n "s/^[[:space:]]*$1: //p" "$2"; }
echo "fennimar on moto: one account, one region, VPCs of 2 NAT gateways (1 retired each)"
for case in one many; do
  count=$([ "$case" = one ] && echo 1 || echo "$N")
  t=$WORK/$case/time.txt
  echo "  $count VPC(s): wall $(field 'Elapsed (wall clock) time (h:mm:ss or m:ss)' "$t"), peak RSS $(field 'Maximum resident set size (kbytes)' "$t") kB, AWS requests $(sed -n '/^# corvane starts/,/^# corvane ended/{/^#/d;p}' "$WORK/$case/actions.log" | wc -l)"
done
echo "  AWS requests per VPC (with $N VPCs):"
awk '{printf "    %-28s %s\n", $1, $2}' "$WORK/many/per-vpc.txt"
if ! diff -u "$WORK/one/per-vpc.txt" "$WORK/many/per-vpc.txt" >"$WORK/per-vpc.diff"; then
  cat "$WORK/per-vpc.diff"
  die "the requests per VPC differ between 1 and $N VPCs"
fi
echo "  requests per VPC: the same with 1 and with $N VPCs"
