#!/usr/bin/env bash
# Times bin/test on clones of this repository: cold (a fresh clone, no venvs
# and no build trees) and then warm (the same clone again, nothing to
# rebuild), for each commit given, one after the other in this one run, and
# prints each time beside the first commit's. The machine's load average is
# printed with each figure: on a shared machine it says what the time means.
#
#   bench/suite.sh [commit ...]       default HEAD
#   TT_SUITE_RUNS="cold warm"         which runs (default both)
#   TT_SUITE_DIR=build/suite-bench    where the clones and logs go
#   TT_SUITE_PRIVATE_CACHE=1          Wine prefix and Windows Python in a cache
#                                     of the bench's own (not the user's), so
#                                     that a commit whose runs share one prefix
#                                     does not wait on other runs' Wine
#
# Extra variables (TT_WINDOWS_PASS=0, taskset in front) reach bin/test as set.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
runs=${TT_SUITE_RUNS:-cold warm}
base=${TT_SUITE_DIR:-build/suite-bench}
mkdir -p "$base"
base=$(realpath "$base")
[ $# -gt 0 ] || set -- HEAD

loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
results=()
first=()
for commit in "$@"; do
    sha=$(git rev-parse --short "$commit^{commit}")
    dir="$base/$sha"
    rm -rf "$dir"
    git clone --quiet --no-hardlinks "$repo" "$dir"
    git -C "$dir" checkout --quiet --detach "$sha"
    env_extra=()
    if [ "${TT_SUITE_PRIVATE_CACHE:-0}" = "1" ]; then
        env_extra=(XDG_CACHE_HOME="$dir.cache" PIP_CACHE_DIR="${PIP_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/pip}")
    fi
    i=0
    for run in $runs; do
        log="$base/$sha-$run.log"
        before=$(loadavg)
        started=$(date +%s.%N)
        status=0
        (cd "$dir" && env "${env_extra[@]}" bin/test </dev/null >"$log" 2>&1) || status=$?
        seconds=$(echo "$(date +%s.%N) - $started" | bc)
        line=$(printf '%s %-4s %7.1f s  exit %d  load %s -> %s  (%s)' "$sha" "$run" "$seconds" "$status" \
            "$before" "$(loadavg)" "$log")
        if [ "${#first[@]}" -gt "$i" ]; then
            line+=$(printf '  %.2fx of %s' "$(echo "$seconds / ${first[$i]}" | bc -l)" "$1")
        else
            first+=("$seconds")
        fi
        echo "suite: $line"
        results+=("$line")
        i=$((i + 1))
    done
done
echo "suite: summary"
printf '  %s\n' "${results[@]}"
