"""The back end that reaches a server on another machine through OpenSSH.

A child ssh runs `dvmux bridge` there; each request goes on the bridge's standard
input and its reply comes back followed by the bridge's {"bridge":"closed"} line.
One ssh process serves a client object for its whole life.
"""

from __future__ import annotations

import os
import re
import select
import shlex
import subprocess
import tempfile
import threading
import time
from typing import Any, List, Optional

from ._errors import Error
from ._server import ServerBackend

_READY = b'{"bridge":"ready"'
_CLOSED = b'{"bridge":"closed"}'
_MIN_PROTOCOL = 1
_GREETING_TIMEOUT = 30.0
_URL = re.compile(r"^ssh://(?:([A-Za-z0-9._][A-Za-z0-9._-]*)@)?([A-Za-z0-9._][A-Za-z0-9._-]*)"
                  r"(?::([0-9]{1,5}))?(?:/(.*))?$")


def _failure(host: str, status: Optional[int], err: str) -> str:
    """ssh's failure in words, as the dvmux program says it."""
    lines = [line for line in err.splitlines() if line.strip()]
    tail = f" ({lines[-1].strip()})" if lines else ""
    if status == 127 or "dvmux: not found" in err or "dvmux: command not found" in err:
        return f"dvmux was not found on {host} (not on the PATH of its non-interactive shell)"
    if "unknown command 'bridge'" in err:
        return f"the dvmux on {host} is too old: it has no 'dvmux bridge'"
    if "Permission denied" in err or "Too many authentication failures" in err:
        return f"authentication refused by {host}{tail}"
    if "Host key verification failed" in err:
        return f"the host key of {host} could not be verified{tail}"
    for word in ("Connection refused", "Could not resolve hostname", "No route to host",
                 "Connection timed out", "Network is unreachable", "Name or service not known",
                 "Connection closed by", "Connection reset"):
        if word in err:
            return f"{host} is unreachable{tail}"
    return f"ssh to {host} ended with status {status}{tail}"


class SshBackend(ServerBackend):
    """Requests to the server behind ssh://[USER@]HOST[:PORT][/NAME-OR-PATH]."""

    def __init__(self, url: str) -> None:  # pylint: disable=super-init-not-called
        match = _URL.match(url)
        if not match:
            raise Error(f"'{url}' is no usable ssh:// address")
        self.path = url
        self.user, self.host, self.port, self.daemon = match.groups()
        self._lock = threading.Lock()
        self.closed = False
        # A subprocess.Popen[bytes] with its pipes, or None between connections.
        self._proc: Any = None
        self._inbox = b""
        self._mid_request = False

    def __repr__(self) -> str:
        return f"SshBackend({self.path!r})"

    def __del__(self) -> None:
        self._disconnect()

    def close(self) -> None:
        """Ends the ssh connection; the client takes no request after it."""
        self.closed = True
        self._disconnect()

    def _disconnect(self) -> None:
        """Ends the ssh connection; the next request opens another."""
        proc, self._proc = getattr(self, "_proc", None), None
        if proc is None:
            return
        try:
            proc.stdin.close()
            if getattr(self, "_mid_request", False):
                proc.terminate()  # a request still open would hold the bridge
            proc.wait(timeout=2)
        except (OSError, subprocess.TimeoutExpired):
            proc.kill()
            proc.wait()
        proc.stdout.close()
        proc.stderr.close()

    def _argv(self) -> List[str]:
        argv = shlex.split(os.environ.get("DVMUX_SSH") or "ssh")
        argv += ["-T", "-o", "BatchMode=yes"]
        if self.port:
            argv += ["-p", self.port]
        argv.append(f"{self.user}@{self.host}" if self.user else self.host)
        remote = ["dvmux", "bridge"] + (["--daemon", self.daemon] if self.daemon else [])
        argv.append(" ".join(shlex.quote(word) for word in remote))
        return argv

    def _lost(self) -> Error:
        proc = self._proc
        self._proc = None
        self._inbox = b""
        if proc is None:
            return Error(f"ssh to {self.host} is closed")
        proc.stdin.close()
        try:
            status = proc.wait(timeout=2)
        except subprocess.TimeoutExpired:
            proc.kill()
            status = proc.wait()
        proc.stderr.seek(0)
        err = proc.stderr.read().decode("utf-8", "replace")
        proc.stdout.close()
        proc.stderr.close()
        return Error(_failure(self.host, status, err))

    def _line(self, deadline: float) -> bytes:
        """The next line from the bridge, without its line feed."""
        while b"\n" not in self._inbox:
            left = deadline - time.monotonic()
            ready = select.select([self._proc.stdout], [], [], max(left, 0))[0] if left > 0 else []
            if not ready:
                self._disconnect()
                raise Error(f"the server behind {self.path} did not answer in time")
            chunk = os.read(self._proc.stdout.fileno(), 1 << 16)
            if not chunk:
                raise self._lost()
            self._inbox += chunk
        line, _, self._inbox = self._inbox.partition(b"\n")
        return line

    def _open(self) -> None:
        try:
            # stderr goes to a file: an ssh that says much never blocks on it.
            err = tempfile.TemporaryFile()
            self._proc = subprocess.Popen(self._argv(), stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, stderr=err, bufsize=0)
            self._proc.stderr = err
        except OSError as exc:
            raise Error(f"cannot run ssh: {exc.strerror}") from None
        self._inbox = b""
        greeting = self._line(time.monotonic() + _GREETING_TIMEOUT)
        if not greeting.startswith(_READY):
            text = greeting.decode("utf-8", "replace")
            self._disconnect()
            raise Error(f"on {self.host}: {text}")
        protocol = re.search(rb'"protocol":(\d+)', greeting)
        if protocol is None or int(protocol.group(1)) < _MIN_PROTOCOL:
            self._disconnect()
            raise Error(f"the dvmux server on {self.host} is too old (protocol "
                        f"{protocol.group(1).decode() if protocol else 0}; "
                        f"this package needs {_MIN_PROTOCOL} or later)")

    def _exchange(self, data: bytes, timeout: float) -> bytes:
        with self._lock:
            if self._proc is None:
                self._open()
            self._mid_request = True
            proc: Any = self._proc  # _open() set it
            try:
                proc.stdin.write(data if data.endswith(b"\n") else data + b"\n")
            except OSError:
                raise self._lost() from None
            deadline = time.monotonic() + timeout
            lines = []
            while True:
                line = self._line(deadline)
                if line == _CLOSED:
                    self._mid_request = False
                    break
                lines.append(line + b"\n")
            if not lines:
                raise Error(f"the server behind {self.path} closed the connection without a reply")
            return b"".join(lines)
