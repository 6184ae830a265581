#!/bin/sh
# Runs the Node package's tests for CTest: installs the locked dependencies first when
# node_modules is missing or older than the lock file. Exit 77 (skipped) without node or npm.
set -eu
cd "$(dirname "$0")/.."
command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1 || { echo "node or npm missing: skipped"; exit 77; }
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    PUPPETEER_SKIP_DOWNLOAD=1 npm ci --no-audit --no-fund
fi
exec npm test
