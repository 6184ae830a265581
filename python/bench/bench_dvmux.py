#!/usr/bin/python3
"""How fast the package is, through a server and in-process, beside pexpect+pyte.

    /usr/bin/python3 python/bench/bench_dvmux.py [--dvmux BIN] [--library SO]

Measures:
  * wait_for latency: from the write that makes the text appear (a write to a
    FIFO that `cat` in the pane copies to its terminal, no dvmux call) to
    wait_for's return, through the library and through a server;
  * 1,000 send_keys + capture round trips to a `cat` pane, through a server
    and through the library, and the same loop with pexpect+pyte;
  * the same loops again, each step until the screen shows what was typed.

BIN and SO default to DVMUX_BIN / DVMUX_LIBRARY, then build/release.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from typing import Callable, List

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "python"))

import dvmux  # noqa: E402

WAIT_SAMPLES = 200
ROUND_TRIPS = 1000
# Time for wait_for to be in place before the text is written; a wait that
# started late still sees the text at once, so this only spaces the samples.
WAIT_SETTLE = 0.01


def ms(seconds: float) -> str:
    return f"{seconds * 1e3:.3f} ms"


def summary(samples: List[float]) -> str:
    s = sorted(samples)
    return (f"median {ms(statistics.median(s))}, p90 {ms(s[int(0.9 * (len(s) - 1))])}, "
            f"p99 {ms(s[int(0.99 * (len(s) - 1))])}, max {ms(s[-1])}")


def wait_latency(client: dvmux.Client, name: str, fifo: str) -> List[float]:
    """Seconds from the write of each mark to the return of the wait for it."""
    with client.new_session(name) as s:
        pane = s.new_window("cat", command=f"exec cat {fifo}").panes()[0]
        fd = os.open(fifo, os.O_WRONLY)  # returns once cat has opened it
        samples: List[float] = []
        try:
            for i in range(WAIT_SAMPLES):
                mark = f"mark{i:05d}"
                returned: List[float] = []
                waiter = threading.Thread(
                    target=lambda: (pane.wait_for(text=mark, timeout=5),
                                    returned.append(time.perf_counter())))
                waiter.start()
                time.sleep(WAIT_SETTLE)
                written = time.perf_counter()
                os.write(fd, (mark + "\n").encode())
                waiter.join()
                if not returned:
                    raise RuntimeError(f"the wait for {mark} failed")
                samples.append(returned[0] - written)
        finally:
            os.close(fd)
        return samples


def timed(loop: Callable[[], None]) -> float:
    start = time.perf_counter()
    loop()
    return time.perf_counter() - start


def dvmux_round_trips(client: dvmux.Client, name: str, until_shown: bool) -> float:
    with client.new_session(name) as s:
        pane = s.new_window("cat", command="exec cat").panes()[0]
        pane.wait_for(quiet=0.05, timeout=5)

        def loop() -> None:
            for i in range(ROUND_TRIPS):
                mark = f"k{i:04d}"
                pane.send_keys(f'"{mark}" Enter')
                screen = pane.capture()
                while until_shown and mark not in screen:
                    screen = pane.capture()

        return timed(loop)


def pexpect_round_trips(until_shown: bool) -> float:
    import pexpect
    import pyte

    screen = pyte.Screen(80, 24)
    stream = pyte.ByteStream(screen)
    child = pexpect.spawn("cat", dimensions=(24, 80))
    # pexpect sleeps 50 ms before each send by default; measure it without.
    child.delaybeforesend = None
    try:
        def take(wait: float) -> None:
            try:
                stream.feed(child.read_nonblocking(65536, timeout=wait))
            except pexpect.TIMEOUT:
                pass

        def loop() -> None:
            for i in range(ROUND_TRIPS):
                mark = f"k{i:04d}"
                child.send(mark + "\r")
                take(0)
                shown = "\n".join(screen.display)
                while until_shown and mark not in shown:
                    take(0.01)
                    shown = "\n".join(screen.display)

        return timed(loop)
    finally:
        child.close(force=True)


def start_server(dvmux_bin: str, home: str, env: dict) -> "tuple[subprocess.Popen, dvmux.Client]":
    socket_path = os.path.join(home, "server.sock")
    server = subprocess.Popen([dvmux_bin, "serve", "--daemon", socket_path], env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    client = dvmux.connect(socket_path)
    deadline = time.monotonic() + 10
    while not client.ping():
        if time.monotonic() > deadline or server.poll() is not None:
            server.kill()
            raise RuntimeError("dvmux serve did not start")
        time.sleep(0.01)
    return server, client


def main() -> int:
    build = os.path.join(ROOT, "build", "release")
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--dvmux", default=os.environ.get("DVMUX_BIN") or
                        os.path.join(build, "programs", "dvmux", "dvmux"))
    parser.add_argument("--library", default=os.environ.get("DVMUX_LIBRARY") or
                        os.path.join(build, "src", "libdravik-multiplexer.so.1"))
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="dvmux-pybench-")
    with open(os.path.join(home, ".bashrc"), "w") as f:
        f.write("PS1='$ '\nHISTFILE=/dev/null\n")
    fifo = os.path.join(home, "marks")
    os.mkfifo(fifo)
    os.environ.update(HOME=home, SHELL="/bin/bash", USER=f"dvmuxbench{os.getpid()}")
    server, remote = start_server(args.dvmux, home, dict(os.environ))
    local = dvmux.Library(args.library)
    try:
        print(f"wait_for, write to return ({WAIT_SAMPLES} samples):")
        print(f"  library: {summary(wait_latency(local, 'wait-lib', fifo))}")
        print(f"  server:  {summary(wait_latency(remote, 'wait-srv', fifo))}")
        for until_shown in (False, True):
            what = "until the screen shows it" if until_shown else "send_keys + capture"
            served = dvmux_round_trips(remote, "trips-srv", until_shown)
            inproc = dvmux_round_trips(local, "trips-lib", until_shown)
            pexp = pexpect_round_trips(until_shown)
            print(f"{ROUND_TRIPS} round trips, {what}:")
            print(f"  server:        {served:.3f} s ({ms(served / ROUND_TRIPS)} each)")
            print(f"  library:       {inproc:.3f} s ({ms(inproc / ROUND_TRIPS)} each)")
            print(f"  pexpect+pyte:  {pexp:.3f} s ({ms(pexp / ROUND_TRIPS)} each)")
            print(f"  pexpect+pyte / server = {pexp / served:.2f}")
    finally:
        for s in local.sessions():
            s.kill()
        server.terminate()
        server.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
