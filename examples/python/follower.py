#!/usr/bin/env python3
"""Follow a pane's output as it grows: a program prints a line now and then, and
the follower prints each piece as it arrives, waiting for changes instead of polling.

    DVMUX_DAEMON=... python3 examples/python/follower.py
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python"))
import dvmux  # noqa: E402

PROGRAM = "for i in 1 2 3 4 5; do echo tick $i; sleep 0.2; done; echo done"


def main() -> int:
    with dvmux.connect() as client, client.new_session(f"follow-{os.getpid()}") as s:
        pane = s.split(command=f"sh -c '{PROGRAM}; sleep 30'", select=False)
        seen = ""
        while "done" not in seen:
            version = pane.info()["version"]
            piece = pane.read()                     # what arrived since the last read
            if piece:
                sys.stdout.write(piece.replace("\r", ""))
                seen += piece
                continue
            pane.wait_for(since=version, timeout=10)   # until the screen changes
        pane.kill()
    ticks = [line for line in seen.replace("\r", "").split("\n") if line.startswith("tick")]
    if ticks != [f"tick {n}" for n in range(1, 6)]:
        print(f"followed {ticks}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
