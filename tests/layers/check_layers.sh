#!/bin/sh
# Every source file includes only its own folder and the folders below it
# (docs/architecture.md): a layer never reaches up to one that builds on it.
# Usage: check_layers.sh SOURCE_DIR (the project's src/).
set -u
src=$1
below() {  # the folders a layer may include, its own among them
    case $1 in
        common) echo "common" ;;
        json) echo "common json" ;;
        vt | pty | layout) echo "common $1" ;;
        session) echo "common json vt pty layout session" ;;
        ipc) echo "common json vt pty layout session ipc" ;;
        api) echo "common json vt pty layout session ipc api" ;;
        *) echo "" ;;
    esac
}
found=$(
    for dir in "$src"/*/; do
        layer=$(basename "$dir")
        allowed=$(below "$layer")
        if [ -z "$allowed" ]; then
            echo "src/$layer is no known layer: add it to docs/architecture.md and this check"
            continue
        fi
        for file in "$dir"*; do
            for used in $(grep -o '^#include "[a-z_]*/' "$file" | sed 's/^#include "//; s/\/$//' | sort -u); do
                case " $allowed " in
                    *" $used "*) ;;
                    *) echo "src/$layer/$(basename "$file") includes $used/, a layer above it" ;;
                esac
            done
        done
    done
)
[ -z "$found" ] && exit 0
echo "$found"
exit 1
