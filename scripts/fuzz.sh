#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer, UBSan)
# and runs each for a number of executions, starting from the seeds in
# fuzz/seeds/<target>/ and the recorded replies and histories of
# tests/testdata. Installs the Debian packages it needs when missing.
#
# Usage: scripts/fuzz.sh [RUNS [TARGET ...]]     (default: 10000, every target)
# Environment: FUZZ_BUILD_DIR (default build-fuzz), JOBS (build jobs),
# FUZZ_PARALLEL (targets run at a time, default: the processors),
# FUZZ_MAX_LEN (largest input, default 65536), FUZZ_TIMEOUT (seconds one input
# may take, default 10).
# A finding (crash, hang, leak, sanitizer report) stops with status 1; the
# input is left as crash-*/timeout-*/leak-* under $FUZZ_BUILD_DIR/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(clang-14 libclang-rt-14-dev cmake ninja-build pkg-config
          libcurl4-openssl-dev libssl-dev libyaml-cpp-dev nlohmann-json3-dev libpugixml-dev)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

RUNS=${1:-10000}
shift $(( $# > 0 ? 1 : 0 ))
TARGETS=("$@")
if [ ${#TARGETS[@]} -eq 0 ]; then
  TARGETS=(fuzz_config_yaml fuzz_size_table fuzz_histories fuzz_aws_xml
           fuzz_controller_reply fuzz_command_line)
fi
BUILD_DIR=${FUZZ_BUILD_DIR:-build-fuzz}

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$BUILD_DIR" -G Ninja "${launcher[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "${JOBS:-$(nproc)}" --target "${TARGETS[@]}"

# Extra seeds per target, from the test data.
extra_seeds() {
  case "$1" in
    fuzz_aws_xml) echo tests/testdata/ec2 ;;
    fuzz_histories) echo tests/commands/testdata ;;
  esac
}

mkdir -p "$BUILD_DIR/findings"

# Runs one target; prints its result line, fails on a finding.
run_target() {
  local t=$1 corpus="$BUILD_DIR/corpus/$1" start end ms execs cov
  mkdir -p "$corpus"
  # shellcheck disable=SC2046
  local dirs=("$corpus" "fuzz/seeds/$t" $(extra_seeds "$t"))
  start=$(date +%s%N)
  # A small quarantine and no fill of new blocks: about twice the speed,
  # the same checks.
  if ASAN_OPTIONS=detect_leaks=1:quarantine_size_mb=16:max_malloc_fill_size=0 "$BUILD_DIR/$t" -runs="$RUNS" \
       -max_len="${FUZZ_MAX_LEN:-65536}" -timeout="${FUZZ_TIMEOUT:-10}" -rss_limit_mb=2560 \
       -artifact_prefix="$BUILD_DIR/findings/$t-" -print_final_stats=1 \
       "${dirs[@]}" > "$BUILD_DIR/$t.log" 2>&1; then
    end=$(date +%s%N)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$BUILD_DIR/$t.log" | tail -1)
    cov=$(grep -o 'cov: [0-9]*' "$BUILD_DIR/$t.log" | tail -1)
    ms=$(( (end - start) / 1000000 ))
    printf 'fuzz: %-22s %s executions in %d.%01d s, %s, no finding\n' \
      "$t" "${execs:-?}" $((ms / 1000)) $((ms % 1000 / 100)) "${cov:-cov: ?}"
  else
    echo "fuzz: $t FOUND A PROBLEM; see $BUILD_DIR/$t.log and $BUILD_DIR/findings/"
    grep -E "^==[0-9]+==ERROR|SUMMARY|runtime error|what\(\)|Test unit written" "$BUILD_DIR/$t.log" | head -5
    return 1
  fi
}

# The targets run side by side, as many at a time as there are processors.
rm -f "$BUILD_DIR"/*.failed
for t in "${TARGETS[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "${FUZZ_PARALLEL:-$(nproc)}" ]; do wait -n || true; done
  run_target "$t" || touch "$BUILD_DIR/$t.failed" &
done
wait
if ls "$BUILD_DIR"/*.failed >/dev/null 2>&1; then exit 1; fi
