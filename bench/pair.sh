#!/bin/bash
# Usage: bench/pair.sh [-n RUNS] NAME 'OURS' 'PEER'
# Times two shell commands on a shared machine, alternately (ours, peer,
# ours, peer ...; RUNS pairs, default 5), so that both see the same load:
# prints each run, the best and the median of each side, their ratios
# (ours / peer) and the load (1-minute average) before and after. Each
# command's output goes to /dev/null; peak memory (KiB) and CPU seconds
# (user + system) of ours's best run are printed too. Sourced by
# bench/speed.sh, usable alone. PAIR_SETUP, when set, is run untimed
# before every run of either side (clearing a previous run's output).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/timing.sh"

# pair NAME OURS PEER [RUNS]: one line per run, then the summary.
pair() {
  local name=$1 ours=$2 peer=$3 runs=${4:-5} i a b
  local -a ta=() tb=() ma=() ca=()
  local load0 load1
  load0=$(cut -d' ' -f1 /proc/loadavg)
  for ((i = 0; i < runs; i++)); do
    [[ -z ${PAIR_SETUP:-} ]] || bash -c "$PAIR_SETUP"
    read -r a kib cpu < <(timed bash -c "$ours")
    ta+=("$a")
    ma+=("$kib")
    ca+=("$cpu")
    [[ -z ${PAIR_SETUP:-} ]] || bash -c "$PAIR_SETUP"
    read -r b _ _ < <(timed bash -c "$peer")
    tb+=("$b")
  done
  load1=$(cut -d' ' -f1 /proc/loadavg)
  printf '%s\n' "${ta[@]}" >/tmp/dv_pair_a.$$
  printf '%s\n' "${tb[@]}" >/tmp/dv_pair_b.$$
  local ba bb mda mdb
  ba=$(sort -g /tmp/dv_pair_a.$$ | head -1)
  bb=$(sort -g /tmp/dv_pair_b.$$ | head -1)
  mda=$(sort -g /tmp/dv_pair_a.$$ | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}')
  mdb=$(sort -g /tmp/dv_pair_b.$$ | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}')
  rm -f /tmp/dv_pair_a.$$ /tmp/dv_pair_b.$$
  # The medians, for a caller comparing two calls (a busy machine's and a
  # quiet one's).
  PAIR_MEDIAN_OURS=$mda
  PAIR_MEDIAN_PEER=$mdb
  local kib=${ma[0]} cpu=${ca[0]}
  for ((i = 0; i < runs; i++)); do
    if [[ ${ta[$i]} == "$ba" ]]; then kib=${ma[$i]}; cpu=${ca[$i]}; fi
  done
  echo "== $name (load $load0 -> $load1, $(nproc) processors, $runs pairs)"
  echo "   ours: ${ta[*]}"
  echo "   peer: ${tb[*]}"
  awk -v ba="$ba" -v bb="$bb" -v ma="$mda" -v mb="$mdb" -v kib="$kib" -v cpu="$cpu" 'BEGIN {
    printf "   best %.4f / %.4f = %.2fx; median %.4f / %.4f = %.2fx; ours peak %d KiB, cpu %.2f s\n",
      ba, bb, (bb > 0 ? ba / bb : 0), ma, mb, (mb > 0 ? ma / mb : 0), kib, cpu }'
}

if [[ ${BASH_SOURCE[0]} == "$0" ]]; then
  runs=5
  if [[ ${1:-} == -n ]]; then
    runs=$2
    shift 2
  fi
  [[ $# -eq 3 ]] || { echo "usage: $0 [-n RUNS] NAME 'OURS' 'PEER'" >&2; exit 2; }
  pair "$1" "$2" "$3" "$runs"
fi
