#!/bin/sh
# Runs the feed benchmarks in both emulation profiles on one core and prints,
# per stream, the throughput of each and the xterm profile's share of the
# default's. Usage: profile_ratio.sh VT_BENCH [CORE] [REPETITIONS]
set -eu
bench=$1
core=${2:-2}
reps=${3:-5}
taskset -c "$core" "$bench" --benchmark_filter='BM_Feed' --benchmark_repetitions="$reps" \
    --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true \
    --benchmark_format=csv 2>/dev/null |
awk -F, '
    $1 ~ /_median"?$/ {
        name = $1; gsub(/"/, "", name); sub(/_median$/, "", name)
        split(name, part, "/profile:")
        mbs[part[1], part[2]] = $6 / 1e6
        if (!(part[1] in seen)) { seen[part[1]] = 1; order[++n] = part[1] }
    }
    END {
        printf "%-22s %12s %12s %8s\n", "stream", "default MB/s", "xterm MB/s", "ratio"
        for (i = 1; i <= n; ++i) {
            s = order[i]
            printf "%-22s %12.1f %12.1f %8.3f\n", s, mbs[s, 0], mbs[s, 1], mbs[s, 1] / mbs[s, 0]
        }
    }'
