#!/bin/sh
# The weak-symbol check reports every weak form of the fixtures at its line, and nothing in the
# file that is weak by nature only. usage: weak_check_fixtures.sh CHECKER FIXTURE_DIR
set -u
checker=$1
dir=$2
status=0
for expect in attribute.cpp:2 spaced_attribute.cpp:2 standard_attribute.cpp:2 pragma.cpp:3 macro.h:4 directive.S:2; do
  file=${expect%%:*}
  out=$("$checker" --files "$dir/$file")
  rc=$?
  if [ "$rc" -ne 1 ] || ! printf '%s\n' "$out" | grep -q "^$dir/$expect: "; then
    echo "FAIL: $file: exit $rc, expected a finding at $expect; output:"
    printf '%s\n' "$out"
    status=1
  fi
done
out=$("$checker" --files "$dir/not_weak.cpp")
if [ $? -ne 0 ]; then
  echo "FAIL: not_weak.cpp reported:"
  printf '%s\n' "$out"
  status=1
fi
[ "$status" -eq 0 ] && echo "every weak form found, nothing else"
exit $status
