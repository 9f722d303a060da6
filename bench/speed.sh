#!/bin/bash
# Usage: bench/speed.sh [ROW...]
# The speed and memory figures against peers, each measured in pairs run
# alternately (ours, peer, ours, peer ...; RUNS pairs, default 5) so that
# both see the same load on a shared machine (bench/pair.sh): the ratios
# count, not the seconds. The page cache is warm (each image read once
# first). ROW is one of (default: all):
#   ext4list   ext4 of 100,000 files (make_ext_bench_images.sh ext4many,
#              FILES=100000): `dvscan --list` against `fls -r -p`
#              (goal <= 0.3), with peak memory per item (goal <= 150 B)
#   xfslist    XFS of 50,000 files (make_xfs_bench_images.sh xfsmany,
#              FILES=50000): `dvscan --list` against the kernel's
#              `mount -o ro` + `find` (goal <= 0.5; root)
#   rrlist     512 MiB ext4, 20,000 files written round-robin into 1,000
#              folders (ext4rr): `dvscan --list` against `fls -r -p`
#              (goal <= 0.3), and the bytes read
#   ntfslong   NTFS of 100,000 files (make_ntfs_bench_images.sh
#              records.img): `dvscan --long --list` against `cat` of the
#              image (goal <= 1.25)
#   extlong    the same for ext4rr.img
#   raidlong   records.img cut into a RAID 5 of four members
#              (tests/tools/mkraid.py, 64 KiB stripes): the Long Scan of the
#              set against `cat` of the members (goal <= 1.25)
#   recover    records.img: `dvscan --recover` against `tsk_recover -e`
#              into a tmpfs, at the present load and again with
#              `stress-ng --cpu STRESS` (default 8) running (goal: within
#              1.3 times of each other); bytes read against the files' bytes
#              (goal <= 1.2 times) and peak memory per item (goal <= 500 B)
#   busy       the ext4 100k and NTFS 100k lists against `fls -r -p`,
#              `md5sum` of the NTFS image against `cat` (a program of one
#              busy thread), and a fixed work on 4 threads that never wait
#              against the same on 1 (bench_spread_work: the floor of any
#              program spread over 4 processors), quiet and with
#              `stress-ng --cpu STRESS` running (goal: within 1.3 times of
#              each other)
#   mixed      mixed.img (1.9 GiB of data in 14,000 files of 1 KiB to
#              1 MiB): `dvscan --recover` against `tsk_recover -e`, and the
#              bytes read against the files' bytes (goal <= 1.2 times)
# BEFORE=PATH also pairs that dvscan (an older build) with this one on the
# list and scan rows. Images are made once into build/bench-cache.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build dvscan)
source bench/pair.sh
runs=${RUNS:-5}
rows=("$@")
[[ ${#rows[@]} -gt 0 ]] || rows=(ext4list xfslist rrlist ntfslong extlong raidlong recover busy mixed)
cache=$dir/bench-cache
dv=$dir/bin/dvscan
scratch=$(mktemp -d)
mnt=$scratch/mnt
mkdir -p "$mnt"
cleanup() {
  if mountpoint -q "$mnt" 2>/dev/null; then umount "$mnt" || true; fi
  if mountpoint -q "$scratch/dest" 2>/dev/null; then umount "$scratch/dest" || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
warm() { cat "$@" >/dev/null; }
items() { "$dv" --list /dev/null "$1" | sed -n 's/.*items=\([0-9]*\).*/\1/p'; }
per_item() { awk -v k="$1" -v n="$2" 'BEGIN { printf "%.0f B per item (%d items)\n", (n > 0 ? k * 1024 / n : 0), n }'; }
peak_kib() { /usr/bin/time -f %M -o "$scratch/t" "$@" >/dev/null 2>&1 || true; tail -1 "$scratch/t"; }
before() {  # before NAME OURS-ARGS...: this build against $BEFORE
  [[ -n ${BEFORE:-} ]] || return 0
  local name=$1
  shift
  pair "$name: this build against $BEFORE" "$dv $*" "$BEFORE $*" "$runs"
}
ext_images() { FILES=100000 bash bench/make_ext_bench_images.sh "$cache/ext" "$@" >&2; }
ntfs_image() { bash bench/make_ntfs_bench_images.sh "$cache/ntfs" >&2; }
# dest SIZE: $d, a tmpfs of that size where root may mount one.
dest() {
  d=$scratch/dest
  mkdir -p "$d"
  if [[ $(id -u) -eq 0 ]]; then mount -t tmpfs -o size="$1" tmpfs "$d"; fi
}

# busy NAME OURS PEER: the pair on the machine as it is, then again with
# `stress-ng --cpu STRESS` keeping every processor busy, and each side's
# busy median against its quiet one.
busy() {
  local q_ours q_peer stress
  pair "$1" "$2" "$3" "$runs"
  q_ours=$PAIR_MEDIAN_OURS
  q_peer=$PAIR_MEDIAN_PEER
  command -v stress-ng >/dev/null || { echo "   (no stress-ng: no busy run)"; return 0; }
  stress-ng --cpu "${STRESS:-8}" --timeout 600 >/dev/null 2>&1 &
  stress=$!
  sleep 5
  pair "$1, stress-ng --cpu ${STRESS:-8} running" "$2" "$3" "$runs"
  kill "$stress" 2>/dev/null || true
  wait "$stress" 2>/dev/null || true
  awk -v a="$q_ours" -v b="$q_peer" -v c="$PAIR_MEDIAN_OURS" -v d="$PAIR_MEDIAN_PEER" 'BEGIN {
    printf "   busy against quiet (medians): ours %.2fx, peer %.2fx\n", (a > 0 ? c / a : 0), (b > 0 ? d / b : 0) }'
}

for row in "${rows[@]}"; do
  case $row in
    ext4list)
      ext_images ext4many
      img=$cache/ext/ext4many.img
      warm "$img"
      pair "ext4 100k: list against fls -r -p" "$dv --list /dev/null $img" "fls -r -p $img" "$runs"
      before "ext4 100k list" --list /dev/null "$img"
      echo "   peak memory: $(per_item "$(peak_kib "$dv" --list /dev/null "$img")" "$(items "$img")")"
      ;;
    xfslist)
      FILES=50000 bash bench/make_xfs_bench_images.sh "$cache/xfs" xfsmany >&2
      img=$cache/xfs/xfsmany.img
      warm "$img"
      pair "XFS 50k: list against mount -o ro + find" "$dv --list /dev/null $img" \
        "mount -o ro,loop,norecovery $img $mnt && find $mnt >/dev/null; umount $mnt" "$runs"
      before "XFS 50k list" --list /dev/null "$img"
      ;;
    rrlist)
      ext_images ext4rr
      img=$cache/ext/ext4rr.img
      warm "$img"
      pair "ext4 round-robin 20k/1,000 folders: list against fls -r -p" "$dv --list /dev/null $img" \
        "fls -r -p $img" "$runs"
      before "ext4 round-robin list" --list /dev/null "$img"
      echo "   ours: $(bench/readbytes.sh "$img" "$dv" --list /dev/null "$img")"
      ;;
    ntfslong | extlong)
      if [[ $row == ntfslong ]]; then
        ntfs_image
        img=$cache/ntfs/records.img
      else
        ext_images ext4rr
        img=$cache/ext/ext4rr.img
      fi
      warm "$img"
      pair "$row: Long Scan of $(basename "$img") against cat" "$dv --long --list /dev/null $img" \
        "cat $img >/dev/null" "$runs"
      before "$row Long Scan" --long --list /dev/null "$img"
      ;;
    raidlong)
      ntfs_image
      img=$cache/ntfs/records.img
      if [[ ! -f $cache/raid/m3 ]]; then
        mkdir -p "$cache/raid"
        python3 tests/tools/mkraid.py --level 5 --members 4 --stripe 65536 --rotation 2 "$img" "$cache/raid/m" >/dev/null
      fi
      m=$cache/raid/m
      last=$(($(stat -c %s "${m}0") / 512 - 1))
      set="RAID5(${m}0<0:$last>,${m}1<0:$last>,${m}2<0:$last>,${m}3<0:$last>)"
      warm "${m}0" "${m}1" "${m}2" "${m}3"
      pair "RAID 5 of four: Long Scan against cat of the members" \
        "$dv --raid 64:1:2 --long --list /dev/null '$set'" "cat ${m}0 ${m}1 ${m}2 ${m}3 >/dev/null" "$runs"
      before "RAID 5 Long Scan" --raid 64:1:2 --long --list /dev/null "'$set'"
      ;;
    recover)
      ntfs_image
      img=$cache/ntfs/records.img
      warm "$img"
      dest 3g
      ours="$dv --recover $d/a $img"
      peer="tsk_recover -e $img $d/b >/dev/null"
      # Only the recoveries are timed, not deleting the last run's files.
      export PAIR_SETUP="rm -rf $d/a $d/b"
      busy "NTFS 100k: recover against tsk_recover -e" "$ours" "$peer"
      unset PAIR_SETUP
      rm -rf "$d/a"
      echo "   ours: $(bench/readbytes.sh "$img" "$dv" --recover "$d/a" "$img")"
      find "$d/a" -type f -printf '%s\n' | awk '{ s += $1; c += int(($1 + 4095) / 4096) * 4096 }
        END { printf "   files: %.1f MiB, %.1f MiB in whole 4 KiB clusters\n", s / 1048576, c / 1048576 }'
      rm -rf "$d/a"
      echo "   peak memory: $(per_item "$(peak_kib "$dv" --recover "$d/a" "$img")" "$(items "$img")")"
      rm -rf "$d/a" "$d/b"
      if mountpoint -q "$d"; then umount "$d"; fi
      ;;
    busy)
      ext_images ext4many
      ntfs_image
      warm "$cache/ext/ext4many.img" "$cache/ntfs/records.img"
      busy "ext4 100k: list against fls -r -p" "$dv --list /dev/null $cache/ext/ext4many.img" \
        "fls -r -p $cache/ext/ext4many.img"
      busy "NTFS 100k: list against fls -r -p" "$dv --list /dev/null $cache/ntfs/records.img" \
        "fls -r -p $cache/ntfs/records.img"
      busy "one busy thread: md5sum of records.img against cat" "md5sum $cache/ntfs/records.img" \
        "cat $cache/ntfs/records.img"
      # The floor: the same work on 4 threads that never wait, against 1.
      spread=$(scripts/build bench_spread_work)/bin/bench_spread_work
      busy "fixed work on 4 threads against 1" "$spread 4" "$spread 1"
      ;;
    mixed)
      ntfs_image
      img=$cache/ntfs/mixed.img
      warm "$img"
      dest 5g
      PAIR_SETUP="rm -rf $d/a $d/b" pair "NTFS 1.9 GiB in 14,000 files: recover against tsk_recover -e" \
        "$dv --recover $d/a $img" "tsk_recover -e $img $d/b >/dev/null" "$runs"
      rm -rf "$d/a" "$d/b"
      echo "   ours: $(bench/readbytes.sh "$img" "$dv" --recover "$d/a" "$img")"
      find "$d/a" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "   files: %.1f MiB\n", s / 1048576 }'
      rm -rf "$d/a"
      if mountpoint -q "$d"; then umount "$d"; fi
      ;;
    *)
      echo "unknown row $row" >&2
      exit 2
      ;;
  esac
done
