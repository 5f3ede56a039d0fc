# Shared by the self-tests of the source checks in scripts/: a made-up
# source tree under $tmp, a writer of its files, and a comparison of the
# check's printed lines and exit status with what they must be. The script
# that sources this sets first `check` (the check script under test),
# `check_args` (the arguments after the tree's path) and `put_root` (where
# put's paths start below $tmp; empty for $tmp itself).
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# put FILE LINE...: writes the lines into $tmp/[$put_root/]FILE.
put() {
  local file=$tmp/${put_root:+$put_root/}$1
  shift
  mkdir -p "$(dirname "$file")"
  printf '%s\n' "$@" > "$file"
}

# expect NAME STATUS EXPECTED_OUTPUT: runs the check on $tmp/src.
expect() {
  local name=$1 status=$2 expected=$3 out rc
  out=$(bash "$check" "$tmp/src" "${check_args[@]}" 2>&1)
  rc=$?
  if [ "$rc" -ne "$status" ] || [ "$out" != "$expected" ]; then
    printf 'FAIL %s: status %s (want %s)\n--- got\n%s\n--- want\n%s\n' \
      "$name" "$rc" "$status" "$out" "$expected"
    failures=$((failures + 1))
  fi
}

# finish NAME: status 1 when a case failed, else the line that all passed.
finish() {
  if [ "$failures" -ne 0 ]; then exit 1; fi
  echo "$1: all cases as expected"
}
