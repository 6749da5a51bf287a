#!/bin/sh
# Stands in for the overlay compile command in tests: it speaks the runtime's line protocol and
# "compiles" by copying fixture shards into the shard cache the runtime hands it
# ($PSX_OVERLAY_CACHE_DIR). The arguments are steps, run in order:
#   publish SRC REL   copy SRC and the .ranges beside it to $PSX_OVERLAY_CACHE_DIR/REL (folders
#                     made as needed), then print "PSX_SHARD_PUBLISHED <copied path>"
#   say TEXT          print TEXT and a newline
#   raw TEXT          print TEXT alone (no newline)
#   env FILE          write what the runtime handed over, one "NAME=value" line each
#   pid FILE          write this shell's process id
#   spawn FILE        start a background sleeper and write its process id
#   wait FILE         wait until FILE exists
#   sleep SECONDS
#   exit CODE
set -u
while [ $# -gt 0 ]; do
  step=$1
  shift
  case $step in
    publish)
      src=$1 rel=$2
      shift 2
      dest=$PSX_OVERLAY_CACHE_DIR/$rel
      mkdir -p "$(dirname "$dest")"
      cp "${src%.so}.ranges" "${dest%.so}.ranges"
      cp "$src" "$dest.part" && mv "$dest.part" "$dest"
      printf 'PSX_SHARD_PUBLISHED %s\n' "$dest"
      ;;
    say) printf '%s\n' "$1"; shift ;;
    raw) printf '%s' "$1"; shift ;;
    env)
      {
        for name in PSX_OVERLAY_CACHE_DIR PSX_OVERLAY_CAPTURES PSX_OVERLAY_LIVE_AUTOCOMPILE PSX_OVERLAY_FLAVOR \
                    PSX_OVERLAY_ARCH_ABI TEMP TMP TMPDIR; do
          eval "printf '%s=%s\n' \"\$name\" \"\${$name-}\""
        done
        printf 'PWD=%s\n' "$(pwd)"
      } > "$1"
      shift
      ;;
    pid) echo $$ > "$1"; shift ;;
    spawn) sleep 60 & echo $! > "$1"; shift ;;
    wait) while [ ! -e "$1" ]; do sleep 0.05; done; shift ;;
    sleep) sleep "$1"; shift ;;
    exit) exit "$1" ;;
    *) echo "fake_compile: unknown step $step" >&2; exit 2 ;;
  esac
done
exit 0
