"""Runs one script of examples/python against a dvmux server started for it, on a
socket of its own (DVMUX_DAEMON names it) and with a HOME of its own.

    DVMUX_BIN=build/release/programs/dvmux/dvmux python3 run_example.py EXAMPLE.py
"""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time


def main(script: str) -> int:
    home = tempfile.mkdtemp(prefix="dvmux-example-")
    with open(os.path.join(home, ".bashrc"), "w") as f:
        f.write("PS1='ex$ '\nHISTFILE=/dev/null\n")
    sock = os.path.join(home, "server.sock")
    env = dict(os.environ, HOME=home, SHELL="/bin/bash", DVMUX_DAEMON=sock)
    env.pop("DVMUX_LIBRARY", None)
    server = subprocess.Popen([os.environ["DVMUX_BIN"], "serve", "--daemon", sock], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 20
        while not os.path.exists(sock):
            if time.monotonic() > deadline or server.poll() is not None:
                print("dvmux serve did not start", file=sys.stderr)
                return 1
            time.sleep(0.01)
        return subprocess.run([sys.executable, script], env=env, cwd=home,
                              timeout=240).returncode
    finally:
        server.terminate()
        server.wait(20)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
