#!/bin/sh
# The library's dynamic symbol table holds exactly the functions the public
# header declares: no C++ symbol, no helper, nothing missing.
set -eu
lib=$1
header=$2
declared=$(mktemp)
exported=$(mktemp)
trap 'rm -f "$declared" "$exported"' EXIT
grep -v '^#define' "$header" | grep -o 'DVMUX_API[^(]*(' | sed -E 's/.*[ *]([A-Za-z_0-9]+)\($/\1/' | sort -u > "$declared"
nm -D --defined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u > "$exported"
if ! diff -u "$declared" "$exported"; then
    echo "exported symbols differ from the header's declarations (- declared only, + exported only)"
    exit 1
fi
echo "$(wc -l < "$exported") exported functions match the header"
