#!/bin/sh
# Installs the package offline into a fresh virtual environment, as the README
# says, and imports it from outside the source tree.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
venv=$(mktemp -d)
trap 'rm -rf "$venv"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$venv"
"$venv/bin/pip" install --quiet --no-index --no-build-isolation "$src"
cd /
"$venv/bin/python" -c 'import dvmux, sys; assert dvmux.__file__.startswith(sys.argv[1]), dvmux.__file__; print("installed", dvmux.__version__)' "$venv"
