#!/bin/sh
# Fails when the program still holds a weak stand-in for a symbol that a real library defines:
# the stand-in was found first on the link line and the real code never ran.
# usage: check_standins.sh PROGRAM STANDIN_LIBS... -- REAL_LIBS...
set -eu
program=$1
shift
stubs=""
while [ "$1" != "--" ]; do stubs="$stubs $1"; shift; done
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# shellcheck disable=SC2086
nm --defined-only $stubs 2>/dev/null | awk '$2 ~ /^[WV]$/ {print $3}' | sort -u > "$tmp/stand_ins"
nm --defined-only "$@" 2>/dev/null | awk '$2 ~ /^[TDBR]$/ {print $3}' | sort -u > "$tmp/real"
nm --defined-only "$program" | awk '$2 ~ /^[WV]$/ {print $3}' | sort -u > "$tmp/weak_in_program"
comm -12 "$tmp/stand_ins" "$tmp/real" | comm -12 - "$tmp/weak_in_program" > "$tmp/shadowed"
if [ -s "$tmp/shadowed" ]; then
  echo "stand-ins hiding real definitions in $program:"
  c++filt < "$tmp/shadowed"
  exit 1
fi
echo "no stand-in hides a real definition in $program"
