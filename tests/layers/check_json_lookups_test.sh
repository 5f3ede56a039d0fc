#!/usr/bin/env bash
# Runs scripts/check_json_lookups.sh ($1) on small made-up source trees and
# compares its printed lines and exit status with what they must be.
set -uo pipefail
check=${1:?usage: check_json_lookups_test.sh CHECK_SCRIPT}
check_args=()
put_root=
source "$(dirname "${BASH_SOURCE[0]}")/check_test_support.sh"

# Look-ups in the platform layer and in the readers themselves, look-ups
# through the readers, an optional's value(), value_or and a vector's at(i),
# and a look-up in a whole-line comment: none of them counts.
put src/platform/text/json_text.cpp 'int n = j.value("indent", 0);' 'auto& v = j.at("x");'
put src/core/record_access.cpp 'return record.at("k");' 'p->value("k", 0);'
put src/core/record_access.hpp '// record.value("key", fallback) would not name the key'
put src/lib/s3.cpp 'const std::string key = core::textMember(entry, "Key");' \
  'const auto b = bucket.value_or("None");' 'const int first = ids.at(0);' 'if (opt.value() == 1) {}'
put src/app/run.cpp '  // address.value("PublicIp", Json()) gave null for a missing member'
expect "clean tree" 0 ""

# Direct look-ups in each layer above the platform, through `.` and `->`,
# with spaces, and in a file beside the readers' own.
put src/core/record_access_extra.cpp 'auto& id = doc.at("id");'
put src/lib/aws.cpp '#include "lib/aws.hpp"' '' \
  '  const int status = meta.value("HTTPStatusCode", 0);'
put src/lib/kettlewyn_az_affinity/mabrenth.cpp 'if (tag.value ( "Key", Json()) == "Name") {}'
put src/commands/ulvesta.cpp 'x = 1;' 'const Json placed = info->value("vpc_id", Json());'
put src/app/run.cpp '  // a comment' 'for (auto& n : reply.at("NatGateways")) {}'
expect "direct look-ups" 1 "$(printf '%s\n' \
  'app/run.cpp:2: direct JSON look-up .at("NatGateways"' \
  'commands/ulvesta.cpp:2: direct JSON look-up ->value("vpc_id"' \
  'core/record_access_extra.cpp:1: direct JSON look-up .at("id"' \
  'lib/aws.cpp:3: direct JSON look-up .value("HTTPStatusCode"' \
  'lib/kettlewyn_az_affinity/mabrenth.cpp:1: direct JSON look-up .value ( "Key"' \
  'Above src/platform, members of records are read through core/record_access.hpp (member, findMember, textMember, optionalText, textOr, listOrEmpty, ...).')"

# A folder that is not there is a usage error, not a clean tree.
out=$(bash "$check" "$tmp/none" 2>&1)
rc=$?
if [ "$rc" -ne 2 ] || [ "$out" != "check_json_lookups.sh: no folder $tmp/none" ]; then
  printf 'FAIL missing folder: status %s, %s\n' "$rc" "$out"
  failures=$((failures + 1))
fi

finish "check_json_lookups.sh"
