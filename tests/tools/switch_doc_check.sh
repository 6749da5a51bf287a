#!/bin/sh
# check_switch_docs finds every switch of a loader that its document's table lacks (one named only
# in prose too), at the loader's line, and passes a complete table.
# usage: switch_doc_check.sh CHECKER FIXTURE_DIR
set -u
checker=$1
dir=$2
status=0
out=$(python3 "$checker" --files "$dir/loader.cpp" "$dir/incomplete.md")
rc=$?
for expect in "loader.cpp:4: PSX_PROSE_ONLY has no line" "loader.cpp:5: PSX_UNLISTED has no line"; do
  if [ "$rc" -ne 1 ] || ! printf '%s\n' "$out" | grep -q "$expect"; then
    echo "FAIL: exit $rc, expected \"$expect\"; output:"
    printf '%s\n' "$out"
    status=1
  fi
done
if [ "$(printf '%s\n' "$out" | grep -c 'has no line')" -ne 2 ]; then
  echo "FAIL: expected two findings; output:"
  printf '%s\n' "$out"
  status=1
fi
if ! out=$(python3 "$checker" --files "$dir/loader.cpp" "$dir/complete.md"); then
  echo "FAIL: the complete table was refused:"
  printf '%s\n' "$out"
  status=1
fi
[ "$status" -eq 0 ] && echo "every missing line found, the complete table passes"
exit $status
