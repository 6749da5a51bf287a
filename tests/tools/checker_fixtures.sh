#!/bin/sh
# A tree check reports every fixture that breaks its rule at the expected line, and nothing in the
# fixture that only looks like a break.
# usage: checker_fixtures.sh CHECKER FIXTURE_DIR CLEAN_FILE FILE:LINE...
set -u
checker=$1
dir=$2
clean=$3
shift 3
status=0
for expect in "$@"; do
  file=${expect%%:*}
  out=$("$checker" --files "$dir/$file")
  rc=$?
  if [ "$rc" -ne 1 ] || ! printf '%s\n' "$out" | grep -q "^$dir/$expect: "; then
    echo "FAIL: $file: exit $rc, expected a finding at $expect; output:"
    printf '%s\n' "$out"
    status=1
  fi
done
out=$("$checker" --files "$dir/$clean")
if [ $? -ne 0 ]; then
  echo "FAIL: $clean reported:"
  printf '%s\n' "$out"
  status=1
fi
[ "$status" -eq 0 ] && echo "every break found, nothing else"
exit $status
