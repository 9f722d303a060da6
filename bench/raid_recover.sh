#!/bin/bash
# Usage: bench/raid_recover.sh [IMAGE]
# Recovery from a RAID 5 set against the plain image, in one run: the
# image (default: records.img of bench/make_ntfs_bench_images.sh, 100000
# files, made into build/fixtures/ntfs-bench) is cut into four members by
# tests/tools/mkraid.py (rotation 2, 64 KiB stripes), then `dvscan
# --recover` into a tmpfs folder runs from the image, from the set, and
# from the set with one member missing (best of 3 each, page cache dropped
# before each run when root); and the Long Scan (`--long --list`) of the
# image and of the set. Prints seconds and the set's ratio to the image.
# The goal: the set's recovery at most 1.3 times the image's.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(scripts/build dvscan)
img=${1:-}
if [[ -z $img ]]; then
  bash bench/make_ntfs_bench_images.sh "$dir/fixtures/ntfs-bench" >&2
  img="$dir/fixtures/ntfs-bench/records.img"
fi
bytes=$(stat -L -c %s "$img")
source bench/timing.sh
work=$(mktemp -d)
dest=$(mktemp -d /dev/shm/raidrec.XXXXXX)
trap 'rm -rf "$work" "$dest"' EXIT
python3 tests/tools/mkraid.py --level 5 --members 4 --stripe 65536 --rotation 2 "$img" "$work/m" >/dev/null
last=$(( $(stat -c %s "$work/m0") / 512 - 1 ))
set_all="RAID5($work/m0<0:$last>,$work/m1<0:$last>,$work/m2<0:$last>,$work/m3<0:$last>)"
set_gone="RAID5($work/m0<0:$last>,Missing,$work/m2<0:$last>,$work/m3<0:$last>)"
best() {  # best of 3: seconds
  local b="" s
  for _ in 1 2 3; do
    rm -rf "${dest:?}"/*
    read -r s _ _ < <(measure "$@")
    b=$(awk -v a="$b" -v s="$s" 'BEGIN { print (a == "" || s < a) ? s : a }')
  done
  echo "$b"
}
raid=(--raid 64:1:2)
plain_s=$(best "$dir/bin/dvscan" --recover "$dest" --list /dev/null "$img")
set_s=$(best "$dir/bin/dvscan" "${raid[@]}" --recover "$dest" --list /dev/null "$set_all")
gone_s=$(best "$dir/bin/dvscan" "${raid[@]}" --recover "$dest" --list /dev/null "$set_gone")
read -r lp _ _ < <(measure "$dir/bin/dvscan" --long --list /dev/null "$img")
read -r ls _ _ < <(measure "$dir/bin/dvscan" "${raid[@]}" --long --list /dev/null "$set_all")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
echo "image: $img ($((bytes >> 20)) MiB); page cache $([[ $cold == 1 ]] && echo dropped || echo warm, not root); load: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-34s %8s %9s\n' run seconds "of image"
printf '%-34s %8s %9s\n' "recover, image" "$plain_s" 1.00
printf '%-34s %8s %9s\n' "recover, RAID 5 set" "$set_s" "$(ratio "$set_s" "$plain_s")"
printf '%-34s %8s %9s\n' "recover, RAID 5 one missing" "$gone_s" "$(ratio "$gone_s" "$plain_s")"
printf '%-34s %8s %9s\n' "Long Scan, image" "$lp" 1.00
printf '%-34s %8s %9s\n' "Long Scan, RAID 5 set" "$ls" "$(ratio "$ls" "$lp")"
