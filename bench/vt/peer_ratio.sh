#!/bin/sh
# Feeds every stream into this library's screen in both profiles and into
# libvterm, in alternating rounds on one core, and prints per stream the
# median MB/s of each and the profiles' multiples of libvterm's rate.
# Usage: peer_ratio.sh VT_BENCH VT_PEER_BENCH [CORE] [ROUNDS]
set -eu
ours=$1
peer=$2
core=${3:-2}
rounds=${4:-5}
filter='BM_Feed(PlainText|ColouredText|Redraws|Utf8Text|RealPrograms)'
out=$(mktemp)
trap 'rm -f "$out"' EXIT
i=0
while [ "$i" -lt "$rounds" ]; do
    for b in "$ours" "$peer"; do
        taskset -c "$core" "$b" --benchmark_filter="$filter" --benchmark_min_time=0.5 \
            --benchmark_format=csv 2>/dev/null | sed "s|^|$(basename "$b"),|" >>"$out"
    done
    i=$((i + 1))
done
awk -F, '
    $2 ~ /^"BM_Feed/ {
        name = $2; gsub(/"/, "", name); sub(/^BM_Feed/, "", name)
        split(name, part, "/profile:")
        col = $1 == "vt_peer_bench" ? "peer" : (part[2] == "1" ? "xterm" : "basic")
        key = part[1] SUBSEP col
        v[key, ++n[key]] = $7 / 1e6
        if (!(part[1] in seen)) { seen[part[1]] = 1; order[++streams] = part[1] }
    }
    function median(key,    i, j, t, m, a) {
        m = n[key]
        for (i = 1; i <= m; ++i) a[i] = v[key, i]
        for (i = 2; i <= m; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
        return m % 2 ? a[(m + 1) / 2] : (a[m / 2] + a[m / 2 + 1]) / 2
    }
    END {
        printf "%-14s %9s %9s %9s %8s %8s %8s\n", "stream", "basic", "xterm", "libvterm", "b/peer", "x/peer", "x/b"
        for (i = 1; i <= streams; ++i) {
            s = order[i]
            b = median(s SUBSEP "basic"); x = median(s SUBSEP "xterm"); p = median(s SUBSEP "peer")
            printf "%-14s %9.1f %9.1f %9.1f %7.2fx %7.2fx %8.3f\n", s, b, x, p, b / p, x / p, x / b
        }
    }' "$out"
