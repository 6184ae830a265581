#!/usr/bin/env python3
"""A full-screen program: open a file in `less`, read its screen, page on, quit,
and find the shell's screen back as it was.

    DVMUX_DAEMON=... python3 examples/python/fullscreen.py
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python"))
import dvmux  # noqa: E402


def main() -> int:
    with tempfile.TemporaryDirectory(prefix="dvmux-less-") as work:
        return page(os.path.join(work, "lines.txt"))


def page(text: str) -> int:
    with open(text, "w") as f:
        f.writelines(f"line {n}\n" for n in range(1, 201))
    with dvmux.connect() as client, \
            client.new_session(f"less-{os.getpid()}", cols=60, rows=12) as s:
        s.run("echo before less")
        s.send_keys(f'"less {text}" Enter')
        s.wait_for(regex=r"^line 11$", timeout=10)
        first = s.capture()
        alternate = s.info()["alternate"]
        print(first)
        s.send_keys("Space")                        # the next page
        s.wait_for(regex=r"^line 22$", timeout=10)
        second = s.capture().splitlines()
        s.send_keys("q")
        s.wait_for(text="before less", timeout=10)  # the shell's own screen is back
        back = s.capture()
        print(back)
    if not alternate or "line 1\n" not in first:
        print("less did not show the file on the alternate screen", file=sys.stderr)
        return 1
    if "line 1\n" in back or "line 22" not in "\n".join(second):
        print("the screens are not what less shows", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
