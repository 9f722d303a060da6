#!/bin/bash
# Usage: bench/readbytes.sh IMAGE COMMAND...
# Runs COMMAND under strace and prints the read calls made on IMAGE
# (pread64, preadv, preadv2, read) and the bytes they returned, for the
# "bytes read" figures of bench/speed.sh (strace slows the run: not timed).
set -euo pipefail
img=$(realpath "$1")
shift
t=$(mktemp -d)
# One file a thread: in one shared file, calls of threads that overlap are
# split into "unfinished" and "resumed" lines, and the resumed half, which
# holds the count, names no file.
strace -ff -y -e trace=pread64,preadv,preadv2,read -o "$t/trace" "$@" >/dev/null 2>&1 || true
awk -v img="$img" 'index($0, "<" img ">") && / = [0-9]+$/ {
    n++; if (/RWF_NOWAIT/) c++; match($0, / = [0-9]+$/); s += substr($0, RSTART + 3) }
  END { printf "%d read calls (%d from the page cache on the caller thread), %.1f MiB\n", n, c, s / 1048576 }' "$t"/trace.*
rm -rf "$t"
