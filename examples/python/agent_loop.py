#!/usr/bin/env python3
"""An agent's loop: run a command in a live shell, read its output and exit status,
decide the next step from them.

    DVMUX_DAEMON=... python3 examples/python/agent_loop.py
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python"))
import dvmux  # noqa: E402


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="dvmux-agent-") as work:
        return agent(work)


def agent(work: str) -> int:
    # The steps a model might choose; each sees the result of the one before.
    plan = [f"cd {work}", "printf 'b\\na\\nc\\n' > words.txt", "sort words.txt",
            "grep -c x words.txt", "wc -l < words.txt"]
    with dvmux.connect() as client, client.new_session(f"agent-{os.getpid()}") as shell:
        for command in plan:
            result = shell.run(command, timeout=20)
            print(f"$ {command}  -> status {result.status} in {result.duration:.2f} s")
            if result.output:
                print("  " + result.output.replace("\n", "\n  "))
            if command.startswith("grep") and result.status != 0:
                # grep found nothing (status 1): the agent notes it and goes on.
                print("  (no match: going on)")
            elif result.status != 0:
                print(f"step failed: {command}", file=sys.stderr)
                return 1
        if shell.run("sort words.txt").output.split() != ["a", "b", "c"]:
            print("the sorted words are wrong", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
