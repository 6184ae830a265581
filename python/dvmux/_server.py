"""The back end that speaks the control protocol to a running server."""

from __future__ import annotations

import json
import os
import socket
from typing import Any, Dict, Iterator, Optional

from ._errors import Error

# Replies of waits and runs take as long as they wait: the socket's own time
# limit is the request's plus this much.
_REPLY_MARGIN = 5.0
_DEFAULT_TIMEOUT = 10.0


def endpoint(daemon: Optional[str] = None) -> str:
    """The socket path of a daemon name, as the library derives it; Error for a name or a
    USER holding a '/', which the library refuses too."""
    if daemon and daemon.startswith("/"):
        return daemon
    user = os.environ.get("USER", "default")
    if daemon and "/" in daemon:
        raise Error(f"Daemon name '{daemon}' holds a '/'")
    if "/" in user:
        raise Error(f"User name '{user}' (USER) holds a '/'")
    if not daemon:
        return f"/tmp/dvmux-{user}-daemon.sock"
    return f"/tmp/dvmux-{user}-{daemon}.sock"


class ServerBackend:
    """One request per connection to the daemon at a socket path."""

    def __init__(self, daemon: Optional[str] = None) -> None:
        self.path = endpoint(daemon)

    def __repr__(self) -> str:
        return f"ServerBackend({self.path!r})"

    def call(self, cmd: str, wait: float = 0.0, **fields: Any) -> Dict[str, Any]:
        """Sends one request; the reply as a dict. Raises Error for an error reply.

        wait is how long the server may take on purpose (a wait or a run), in seconds.
        """
        request = {"cmd": cmd}
        for key, value in fields.items():
            if value is None:
                continue
            request[key] = int(value) if isinstance(value, bool) else value
        data = json.dumps(request).encode("utf-8") + b"\n"
        reply = self._exchange(data, _DEFAULT_TIMEOUT + wait + _REPLY_MARGIN)
        if not reply:
            raise Error(f"{cmd}: the server at {self.path} closed without a reply")
        try:
            answer = json.loads(reply)
        except ValueError as exc:
            raise Error(f"{cmd}: the reply is not JSON: {exc}") from None
        if answer.get("status") == "error":
            raise Error(answer.get("error") or f"{cmd} failed (rc {answer.get('rc')})",
                        answer.get("exit_status"))
        return answer

    binary_writes = True
    """write takes data_b64, so any bytes go in."""

    def stream(self, **fields: Any) -> Iterator[Dict[str, Any]]:
        """A subscription: the lines the server pushes, as dicts, until it closes the
        connection (or the caller stops iterating). Raises Error when it is refused."""
        request = {"cmd": "subscribe"}
        request.update({k: int(v) if isinstance(v, bool) else v
                        for k, v in fields.items() if v is not None})
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.settimeout(_DEFAULT_TIMEOUT)
            try:
                sock.connect(self.path)
            except OSError as exc:
                raise Error(f"no server answers at {self.path}: {exc.strerror}") from None
            sock.sendall(json.dumps(request).encode("utf-8") + b"\n")
            sock.settimeout(None)
            reader = sock.makefile("rb")
            first = reader.readline()
            if not first:
                raise Error(f"subscribe: the server at {self.path} closed without a reply")
            answer = json.loads(first)
            if answer.get("status") == "error":
                raise Error(answer.get("error") or "subscribe failed")
            for line in reader:
                yield json.loads(line)
        finally:
            sock.close()

    def _exchange(self, data: bytes, timeout: float) -> bytes:
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.settimeout(timeout)
            try:
                sock.connect(self.path)
            except OSError as exc:
                raise Error(f"no server answers at {self.path}: {exc.strerror}") from None
            sock.sendall(data)
            sock.shutdown(socket.SHUT_WR)
            chunks = []
            while True:
                try:
                    chunk = sock.recv(1 << 16)
                except socket.timeout:
                    raise Error(f"the server at {self.path} did not answer in time") from None
                if not chunk:
                    break
                chunks.append(chunk)
            return b"".join(chunks)
        finally:
            sock.close()
