#!/bin/bash
# Usage: bench/raid_recover.sh [IMAGE]
# Recovery from a RAID 5 set against the plain image, in one run: the
# image (default: records.img of bench/make_ntfs_bench_images.sh, 100000
# files, made into build/fixtures/ntfs-bench) is cut into four members by
# tests/tools/mkraid.py (rotation 2, 64 KiB stripes), then `dvscan
# --recover` into a tmpfs folder runs in PAIRS (default 5) rounds of three
# runs side by side: the image, the set, and the set with one member
# missing (page cache dropped before each run when root; the order turns
# each round so that none always runs first). Each round gives the set's
# and the degraded set's time over the image's; the lowest, the median and
# the highest of those ratios are the figure, with the machine's load. Then
# the Long Scan (`--long --list`) of the image and of the set, once each.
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
pairs=${PAIRS:-5}
raid=(--raid 64:1:2)
one() {  # seconds of one recovery
  local s
  rm -rf "${dest:?}"/*
  read -r s _ _ < <(measure "$@")
  echo "$s"
}
run_of() {
  case $1 in
    image) one "$dir/bin/dvscan" --recover "$dest" --list /dev/null "$img" ;;
    set) one "$dir/bin/dvscan" "${raid[@]}" --recover "$dest" --list /dev/null "$set_all" ;;
    gone) one "$dir/bin/dvscan" "${raid[@]}" --recover "$dest" --list /dev/null "$set_gone" ;;
  esac
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
# lowest, median and highest of the numbers on standard input
spread() { sort -n | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f %.2f %.2f", v[1], m, v[NR] }'; }
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
echo "image: $img ($((bytes >> 20)) MiB); $pairs rounds; load before: $load_before" >&2
printf '%-6s %9s %9s %9s %8s %8s\n' round image set "one gone" set/img gone/img
set_ratios=() gone_ratios=()
orders=("image set gone" "set gone image" "gone image set")
for ((r = 1; r <= pairs; r++)); do
  declare -A t=()
  for k in ${orders[$(((r - 1) % 3))]}; do t[$k]=$(run_of "$k"); done
  sr=$(ratio "${t[set]}" "${t[image]}")
  gr=$(ratio "${t[gone]}" "${t[image]}")
  set_ratios+=("$sr")
  gone_ratios+=("$gr")
  printf '%-6s %9s %9s %9s %8s %8s\n' "$r" "${t[image]}" "${t[set]}" "${t[gone]}" "$sr" "$gr"
  unset t
done
read -r lp _ _ < <(measure "$dir/bin/dvscan" --long --list /dev/null "$img")
read -r ls _ _ < <(measure "$dir/bin/dvscan" "${raid[@]}" --long --list /dev/null "$set_all")
echo "page cache $([[ $cold == 1 ]] && echo dropped || echo warm, not root); load before $load_before, after $(cut -d' ' -f1-3 /proc/loadavg)"
echo "recover, RAID 5 set over image (lowest median highest): $(printf '%s\n' "${set_ratios[@]}" | spread)"
echo "recover, RAID 5 one missing over image (lowest median highest): $(printf '%s\n' "${gone_ratios[@]}" | spread)"
echo "Long Scan: image $lp s, RAID 5 set $ls s ($(ratio "$ls" "$lp") of the image)"
