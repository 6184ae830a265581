#!/usr/bin/env python3
"""Drive Python's REPL with waits instead of sleeps: type a line, wait for the
prompt '>>>' to come back, read from the screen what the line printed.

    DVMUX_DAEMON=... python3 examples/python/repl.py
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python"))
import dvmux  # noqa: E402


def evaluate(repl: dvmux.Session, line: str) -> str:
    """Types one line and returns what the REPL printed before its next prompt."""
    repl.send_keys(line, literal=True)
    repl.send_keys("Enter")
    while True:
        version = repl.info()["version"]
        lines = repl.capture().rstrip("\n").split("\n")
        typed = [i for i, text in enumerate(lines) if text == ">>> " + line]
        if typed and typed[-1] < len(lines) - 1 and lines[-1] == ">>>":
            return "\n".join(lines[typed[-1] + 1:-1])
        # Not there yet: wait for the screen to change, then look again.
        repl.wait_for(since=version, timeout=10)


def main() -> int:
    with dvmux.connect() as client, client.new_session(f"repl-{os.getpid()}") as s:
        s.send_keys('"python3 -q" Enter')
        s.wait_for(regex=r"^>>>\s*$", timeout=10)
        answers = {line: evaluate(s, line)
                   for line in ("6 * 7", "'dv' + 'mux'", "sum(range(10))")}
        for line, answer in answers.items():
            print(f">>> {line}\n{answer}")
        s.send_keys("C-d")                          # back to the shell
    if answers != {"6 * 7": "42", "'dv' + 'mux'": "'dvmux'", "sum(range(10))": "45"}:
        print(f"unexpected answers: {answers}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
