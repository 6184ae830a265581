"""Every command of the catalog through both back ends: the library's dispatch in this
process and a server's socket give the same replies, errors included.

DVMUX_BIN names the dvmux program and DVMUX_LIBRARY the library; without both the
test skips itself.
"""

from __future__ import annotations

import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest
from typing import Any, Dict, List

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

import dvmux  # noqa: E402
from dvmux._library import LibraryBackend  # noqa: E402
from dvmux._server import ServerBackend  # noqa: E402

DVMUX_BIN = os.environ.get("DVMUX_BIN", "")
HAVE_LIBRARY = bool(os.environ.get("DVMUX_LIBRARY"))

# Members that differ between two processes or two moments, whatever the dispatch.
VOLATILE = {"pid", "created", "duration_ms", "version", "started", "socket", "connections",
            "subscribers", "sessions", "cwd", "directory"}


def normalized(value: Any) -> Any:
    if isinstance(value, dict):
        return {k: normalized(v) for k, v in value.items() if k not in VOLATILE}
    if isinstance(value, list):
        return [normalized(v) for v in value]
    return value


S = f"parity-{os.getpid()}"
T = f"parity2-{os.getpid()}"
SETTLE = {"quiet_ms": 300, "timeout_ms": 10000}
PROMPT = r"^\$$"

# The scenario: each step is one request, run on both back ends in turn. A step
# whose reply depends on when output arrived waits for the pane to go quiet first.
STEPS: List[Dict[str, Any]] = [
    {"cmd": "ping"},
    {"cmd": "new-session", "session": S, "cols": 60, "rows": 12},
    {"cmd": "new-session", "session": T, "cols": 40, "rows": 8, "shell_integration": 0},
    {"cmd": "has-session", "session": S},
    {"cmd": "exists", "session": "no-such-session"},
    {"cmd": "wait-for", "session": S, "text": "$", "timeout_ms": 10000},
    {"cmd": "run", "session": S, "command": "echo par-$((6*7))", "timeout_ms": 10000},
    {"cmd": "commands", "session": S},
    {"cmd": "send-keys", "session": S, "keys": '"echo keys-typed" Enter'},
    # Input typed while a command runs would be echoed early: each waits for its prompt.
    {"cmd": "wait-for", "session": S, "regex": "^keys-typed$", "timeout_ms": 10000},
    {"cmd": "wait-for", "session": S, "regex": PROMPT, "timeout_ms": 10000},
    {"cmd": "write", "session": S, "data": "echo wrote-$((1+1))\n"},
    {"cmd": "wait-for", "session": S, "text": "wrote-2", "timeout_ms": 10000},
    # The prompt after it: the only prompt line with nothing typed on it.
    {"cmd": "wait-for", "session": S, "regex": PROMPT, "timeout_ms": 10000},
    {"cmd": "wait-for", "session": S, **SETTLE},
    {"cmd": "capture-pane", "session": S, "strip_ws": 1},
    {"cmd": "capture", "session": S, "format": "text", "strip_ws": 1},
    {"cmd": "capture", "session": S, "format": "json"},
    {"cmd": "capture-screen", "session": S},
    {"cmd": "search", "session": S, "regex": "wrote-[0-9]"},
    {"cmd": "scroll-viewport", "session": S, "delta": 0},
    {"cmd": "pane-info", "session": S},
    {"cmd": "list-windows", "session": S},
    {"cmd": "new-window", "session": S, "name": "w2", "subcmd": "exec sleep 100"},
    {"cmd": "select-window", "session": S, "index": 0},
    {"cmd": "split-pane", "session": S, "horizontal": 1, "subcmd": "exec sleep 100"},
    {"cmd": "select-pane", "session": S, "pane_id": 0},
    {"cmd": "resize-pane", "session": S, "pane_id": 0, "cols": 30, "rows": 5},
    {"cmd": "toggle-zoom", "session": S, "pane_id": 0},
    {"cmd": "toggle-zoom", "session": S, "pane_id": 0},
    {"cmd": "set-layout", "session": S, "layout": "tiled"},
    {"cmd": "set-sync-panes", "session": S, "enable": 0},
    {"cmd": "list-panes", "session": S},
    {"cmd": "list-panes", "session": S, "window": 1},
    {"cmd": "set-size", "session": S, "cols": 70, "rows": 14},
    {"cmd": "set-emulation", "session": S, "emulation": "xterm"},
    {"cmd": "set-emulation", "session": S, "emulation": "vt52"},
    {"cmd": "pipe-pane", "session": S, "stop": 1},
    {"cmd": "clear-history", "session": S},
    {"cmd": "wait-for", "session": T, "regex": PROMPT, "timeout_ms": 10000},
    {"cmd": "read", "session": T, "max_len": 1},
    {"cmd": "respawn-pane", "session": S, "window": 1, "pane_id": 0},
    {"cmd": "send-mouse", "session": S, "window": 1, "pane_id": 0, "x": 1, "y": 1},
    {"cmd": "signal-pane", "session": S, "window": 1, "pane_id": 0, "signal": "NOSUCH"},
    {"cmd": "kill-pane", "session": S, "window": 0, "pane_id": 1},
    {"cmd": "kill-window", "session": S, "window": 1},
    # Errors take the same way.
    {"cmd": "set-size", "session": S, "cols": "120", "rows": 40},
    {"cmd": "select-window", "session": S, "index": 2 ** 31 - 1},
    {"cmd": "send-keys", "session": S, "keys": 123},
    {"cmd": "has-session", "session": "x" * 64},
    {"cmd": "has-session", "session": "a\0b"},
    {"cmd": "write", "session": S, "data": "a\0b"},
    {"cmd": "no-such-command", "session": S},
    {"cmd": "capture-pane", "session": "no-such-session"},
    {"cmd": "kill", "session": T},
    {"cmd": "kill-session", "session": S},
    {"cmd": "has-session", "session": S},
]

# Commands checked on their own below rather than as a step.
SEPARATE = {"subscribe", "server-info", "list-sessions", "keep-alive"}


@unittest.skipUnless(DVMUX_BIN and HAVE_LIBRARY, "DVMUX_BIN and DVMUX_LIBRARY are needed")
class ParityTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls) -> None:
        cls.home = tempfile.mkdtemp(prefix="dvmux-parity-")
        with open(os.path.join(cls.home, ".bashrc"), "w") as f:
            f.write("PS1='$ '\nHISTFILE=/dev/null\n")
        os.environ["HOME"] = cls.home
        os.environ["SHELL"] = "/bin/bash"
        os.environ["USER"] = f"dvmuxparity{os.getpid()}"
        cls.socket = os.path.join(cls.home, "server.sock")
        cls.server = subprocess.Popen([DVMUX_BIN, "serve", "--daemon", cls.socket],
                                      env=dict(os.environ), stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL)
        cls.remote = ServerBackend(cls.socket)
        cls.local = LibraryBackend()
        deadline = time.monotonic() + 10
        while True:
            try:
                cls.remote.request({"cmd": "ping"})
                break
            except dvmux.Error:
                if time.monotonic() > deadline or cls.server.poll() is not None:
                    raise RuntimeError("dvmux serve did not start")
                time.sleep(0.01)

    @classmethod
    def tearDownClass(cls) -> None:
        for backend in (cls.local, cls.remote):
            for name in (S, T):
                backend.request({"cmd": "kill-session", "session": name})
        cls.server.terminate()
        cls.server.wait(10)
        shutil.rmtree(cls.home, ignore_errors=True)

    def both(self, request: Dict[str, Any]) -> List[Any]:
        wait = request.get("timeout_ms", 0) / 1000
        return [normalized(self.local.request(request)),
                normalized(self.remote.request(request, wait))]

    def test_every_command_gives_the_same_reply_through_both_back_ends(self) -> None:
        catalog = self.remote.request({"cmd": "server-info"})["data"]["commands"]
        self.assertEqual(self.local.request({"cmd": "server-info"})["data"]["commands"], catalog)
        covered = {step["cmd"] for step in STEPS} | SEPARATE
        missing = {c["name"] for c in catalog} - covered
        self.assertEqual(missing, set(), "commands of the catalog without a parity step")
        for step in STEPS:
            local, remote = self.both(step)
            self.assertEqual(local, remote, f"{step!r}")

    def test_list_sessions_and_server_info_agree_where_processes_do(self) -> None:
        name = f"listed-{os.getpid()}"
        try:
            replies = []
            for backend in (self.local, self.remote):
                backend.request({"cmd": "new-session", "session": name})
                listed = backend.request({"cmd": "list-sessions"})
                listed["data"] = [s for s in listed["data"] if s["name"] == name]
                replies.append(normalized(listed))
            self.assertEqual(replies[0], replies[1])
        finally:
            for backend in (self.local, self.remote):
                backend.request({"cmd": "kill-session", "session": name})
        local = self.local.request({"cmd": "server-info"})["data"]
        remote = self.remote.request({"cmd": "server-info"})["data"]
        self.assertEqual(local["limits"], remote["limits"])
        self.assertEqual((local["version"], local["protocol"]),
                         (remote["version"], remote["protocol"]))
        self.assertEqual(remote["socket"], self.socket)

    def test_keep_alive_keeps_a_connection_and_is_refused_in_process(self) -> None:
        self.assertEqual(self.local.request({"cmd": "keep-alive"}),
                         {"status": "error", "rc": -1,
                          "error": "keep-alive is served only as a connection's first request"})
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
            sock.settimeout(10)
            sock.connect(self.socket)
            sock.sendall(b'{"cmd":"keep-alive"}\n{"cmd":"ping"}\n{"cmd":"ping"}\n')
            lines = sock.makefile("rb")
            self.assertEqual([lines.readline() for _ in range(3)],
                             [b'{"status":"ok","rc":0}\n'] + [b'{"status":"ok","rc":0,"data":"pong"}\n'] * 2)

    def test_subscribe_keeps_a_connection_and_says_so_in_process(self) -> None:
        name = f"sub-{os.getpid()}"
        self.remote.request({"cmd": "new-session", "session": name})
        self.local.request({"cmd": "new-session", "session": name})
        try:
            for backend in (self.local, self.remote):
                self.assertEqual(backend.request({"cmd": "subscribe", "session": name}),
                                 {"status": "error", "rc": -1,
                                  "error": "subscribe needs a connection of its own"})
            with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as sock:
                sock.settimeout(10)
                sock.connect(self.socket)
                sock.sendall(b'{"cmd":"subscribe","session":"' + name.encode() + b'"}\n')
                first = sock.makefile("rb").readline()
            self.assertEqual(first, b'{"status":"ok","rc":0}\n')
        finally:
            self.remote.request({"cmd": "kill-session", "session": name})
            self.local.request({"cmd": "kill-session", "session": name})


if __name__ == "__main__":
    unittest.main()
