#!/bin/sh
# Types a command into a shell of its own window, waits for its output and
# its end, and prints both with the exit status. Needs a running server
# (dvmux serve, or one that dvmux attach started); DVMUX_DAEMON picks another.
set -eu
d="--daemon=${DVMUX_DAEMON:-}"
s=demo

dvmux new-session $d --session $s
win=$(dvmux new-window $d --session $s --name job)  # a shell, now the active window

# Keys typed before the shell is ready wait in its terminal.
dvmux send-keys $d --session $s --keys '"echo files=$(ls / | wc -l); exit 3" Enter'

# The typed line shows "files=$(", the output "files=" and digits.
dvmux wait-for $d --session $s --window "$win" --regex 'files=[0-9]+' --timeout-ms 10000 >/dev/null
# "exit version=V exit_status=N" once the shell has ended.
set -- $(dvmux wait-for $d --session $s --window "$win" --exit --timeout-ms 10000)
status=${3#exit_status=}

echo "output:"
dvmux capture-pane $d --session $s --strip-ws | grep -oE 'files=[0-9]+'
echo "exit status: $status"
dvmux kill-window $d --session $s --window "$win"
