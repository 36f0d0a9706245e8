#!/usr/bin/env bash
# Times the Windows pass's parallel part (bin/test-windows, the serial tests
# left out) with the same workers in 1 Wine prefix and split over several,
# one after the other in this one run, each figure beside the first's, with
# the load average and the CPU time each run's wineservers took. Needs what
# bin/test's builds leave (the win_amd64 wheel and its probe module).
#
#   bench/windows_shards.sh [pytest args]     default: the whole suite
#   TT_BENCH_WORKERS=12                       workers in all, each layout
#   TT_BENCH_SHARDS="1 3"                     the layouts, in prefixes
set -euo pipefail
cd "$(dirname "$0")/.."
workers=${TT_BENCH_WORKERS:-12}
layouts=${TT_BENCH_SHARDS:-1 3}
logs=build/bench-windows-shards
mkdir -p "$logs"

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
# The CPU seconds of this worktree's wineservers, sampled until they end: a
# wineserver is a daemon, so no parent's times count it.
wineserver_cpu() {
    local out="$1" total=0 pid ticks
    declare -A seen=()
    while [ -e "$out.running" ]; do
        for pid in $(pgrep -x wineserver64 || true); do
            grep -qF "WINEPREFIX=$PWD/build/windows-run" "/proc/$pid/environ" 2>/dev/null || continue
            ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null) || continue
            seen[$pid]=$ticks
        done
        sleep 1
    done
    for pid in "${!seen[@]}"; do total=$((total + seen[$pid])); done
    echo "$((total / $(getconf CLK_TCK)))" >"$out"
}

first=""
results=()
for shards in $layouts; do
    per=$(((workers + shards - 1) / shards))
    log="$logs/shards-$shards.log"
    touch "$log.cpu.running"
    wineserver_cpu "$log.cpu" &
    sampler=$!
    before=$(loadavg)
    started=$(date +%s.%N)
    status=0
    TT_WINDOWS_SHARDS=$shards TT_WINDOWS_PREBUILT=1 bin/test-windows -p no:randomly -n "$per" --dist loadgroup \
        --serial-tests=skip "$@" </dev/null >"$log" 2>&1 || status=$?
    seconds=$(echo "$(date +%s.%N) - $started" | bc)
    rm -f "$log.cpu.running"
    wait "$sampler"
    line=$(printf '%d prefix(es) x %d workers: %6.1f s  exit %d  wineserver CPU %s s  load %s -> %s  (%s)' \
        "$shards" "$per" "$seconds" "$status" "$(cat "$log.cpu")" "$before" "$(loadavg)" "$log")
    if [ -n "$first" ]; then
        line+=$(printf '  %.2fx of the first' "$(echo "$seconds / $first" | bc -l)")
    else
        first=$seconds
    fi
    echo "windows-shards: $line"
    results+=("$line")
done
echo "windows-shards: summary"
printf '  %s\n' "${results[@]}"
