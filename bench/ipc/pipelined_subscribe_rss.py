#!/usr/bin/env python3
"""The server's memory under a subscription whose peer pipelines and never reads.

Starts `dvmux serve` on a private socket, fills a 200-column pane with 60,000
lines, then sends in one write a subscribe request followed by 250 capture-pane
requests of 50,000 lines each (about 10 MB of reply apiece) on a connection
whose peer reads nothing. Prints the server's resident memory (VmRSS) and peak
(VmHWM) before, while the connection stays open, and after it closes.

    python3 bench/ipc/pipelined_subscribe_rss.py build/release/programs/dvmux/dvmux
"""
import json
import os
import socket
import subprocess
import sys
import tempfile
import time

LINES = 60000
CAPTURE_LINES = 50000
REQUESTS = 250
WATCH_SECONDS = 8.0


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return -1


def ask(path, request, timeout=180.0):
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.settimeout(timeout)
        s.connect(path)
        s.sendall((json.dumps(request) + "\n").encode())
        data = b""
        while not data.endswith(b"\n"):
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    return json.loads(data)


def wait_for_socket(path, deadline):
    while time.monotonic() < deadline:
        try:
            if ask(path, {"cmd": "ping"}, 2.0).get("data") == "pong":
                return True
        except OSError:
            pass
        time.sleep(0.05)
    return False


def mib(kib):
    return f"{kib / 1024:.0f} MiB"


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/release/programs/dvmux/dvmux"
    home = tempfile.mkdtemp(prefix="dvmux-rss-")
    path = os.path.join(home, "sock")
    env = dict(os.environ, HOME=home, SHELL="/bin/sh")
    server = subprocess.Popen([program, "serve", "--daemon", path], env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    try:
        if not wait_for_socket(path, time.monotonic() + 30):
            sys.exit("the server does not answer")
        fill = f"seq -f '%0199g' 1 {LINES}; exec sleep 600"
        reply = ask(path, {"cmd": "new-session", "name": "rss", "cols": 200, "rows": 50,
                           "argv": ["/bin/sh", "-c", fill]})
        if reply.get("status") != "ok":
            sys.exit(f"new-session: {reply}")
        last = f"{LINES:0199d}"[-12:]
        reply = ask(path, {"cmd": "wait-for", "session": "rss", "text": last,
                           "timeout_ms": 170000})
        if reply.get("status") != "ok":
            sys.exit(f"wait-for: {reply}")
        before_rss = status_kib(server.pid, "VmRSS")
        before_hwm = status_kib(server.pid, "VmHWM")

        lines = [json.dumps({"cmd": "subscribe", "session": "rss"})]
        capture = {"cmd": "capture-pane", "session": "rss", "start_line": -CAPTURE_LINES,
                   "end_line": 49}
        lines += [json.dumps(capture)] * REQUESTS
        payload = ("\n".join(lines) + "\n").encode()
        peer = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        peer.connect(path)
        peer.sendall(payload)  # and never read
        peak = before_rss
        until = time.monotonic() + WATCH_SECONDS
        while time.monotonic() < until:
            peak = max(peak, status_kib(server.pid, "VmRSS"))
            time.sleep(0.02)
        open_rss = status_kib(server.pid, "VmRSS")
        open_hwm = status_kib(server.pid, "VmHWM")
        peer.close()
        time.sleep(3.0)
        after_rss = status_kib(server.pid, "VmRSS")
        print(f"sent {len(payload)} bytes: subscribe + {REQUESTS} capture-pane of "
              f"{CAPTURE_LINES} lines x 200 columns, never read")
        print(f"before:          VmRSS {mib(before_rss)}  VmHWM {mib(before_hwm)}")
        print(f"peer open {WATCH_SECONDS:.0f} s:  VmRSS {mib(open_rss)}  highest VmRSS seen "
              f"{mib(peak)}  VmHWM {mib(open_hwm)}")
        print(f"3 s after close: VmRSS {mib(after_rss)}")
        print(f"growth while open: {mib(peak - before_rss)}")
    finally:
        server.terminate()
        server.wait(timeout=30)


if __name__ == "__main__":
    main()
