# Shared by the benchmark scripts (sourced): passes timed, with the page
# cache dropped before each (measure) or as it is (timed).
cold=1
# Drops the page cache; without root the figures come from a warm cache
# (cold is then 0, for the output to say so).
drop() {
  sync
  if ! { echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; then cold=0; fi
}
# Runs a command under GNU time: "seconds peak_kib cpu_seconds". The wall
# time is taken here, to the microsecond: GNU time's is to the hundredth,
# which is a tenth of a run of a tenth of a second.
timed() {
  local t s e rc=0
  t=$(mktemp)
  s=$EPOCHREALTIME
  /usr/bin/time -f '%M %U %S' -o "$t" "$@" >/dev/null 2>&1 || rc=$?
  e=$EPOCHREALTIME
  # A run that failed at once would pass for the fastest: say so.
  ((rc == 0)) || echo "timed: exit status $rc from: $*" >&2
  # GNU time puts a line of its own first when the command fails.
  tail -1 "$t" | awk -v s="$s" -v e="$e" '{printf "%.4f %s %.2f\n", e - s, $1, $2 + $3}'
  rm -f "$t"
}
# The same with the page cache dropped first.
measure() {
  drop
  timed "$@"
}
# MB/s of `bytes` in $1 seconds.
mbs() { awk -v b="$bytes" -v s="$1" 'BEGIN { printf "%.1f", (s > 0 ? b / s / 1e6 : 0) }'; }
