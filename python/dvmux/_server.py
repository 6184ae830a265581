"""The back end that speaks the control protocol to a running server."""

from __future__ import annotations

import json
import os
import socket
import struct
from typing import Any, Dict, Iterator, Mapping, Optional

from . import _protocol
from ._errors import Error

# Replies of waits and runs take as long as they wait: the socket's own time
# limit is the request's plus this much.
_REPLY_MARGIN = 5.0
_DEFAULT_TIMEOUT = 10.0
# The longest wait a request can ask for (timeout_ms is a C int), with margins.
_MAX_TIMEOUT = _protocol.INT_MAX / 1000 + _DEFAULT_TIMEOUT + _REPLY_MARGIN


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


def _check_peer(sock: socket.socket, path: str) -> None:
    """Refuses a server of another user: its replies would be trusted as ours."""
    creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    _pid, uid, _gid = struct.unpack("3i", creds)
    if uid != os.geteuid():
        raise Error(f"the server at {path} runs as another user (uid {uid}); not talking to it")


def _pushed_lines(sock: socket.socket, reader: Any) -> Iterator[Dict[str, Any]]:
    """The lines a subscription's server pushes, as dicts; closes the connection at the end."""
    try:
        for line in reader:
            yield json.loads(line)
    finally:
        sock.close()


class ServerBackend:
    """One request per connection to the daemon at a socket path."""

    def __init__(self, daemon: Optional[str] = None) -> None:
        self.path = endpoint(daemon)
        self.closed = False

    def close(self) -> None:
        """Nothing stays open between requests: closing only refuses the later ones."""
        self.closed = True

    def __repr__(self) -> str:
        return f"ServerBackend({self.path!r})"

    def request(self, request: Mapping[str, Any], wait: float = 0.0) -> Dict[str, Any]:
        """One request as a dict; the reply as a dict, error replies included.

        wait is how long the server may take on purpose (a wait or a run), in seconds.
        """
        if self.closed:
            raise Error(_protocol.CLOSED)
        checked = _protocol.checked(request)
        if checked["cmd"] == "subscribe":
            # One request a connection: the stream would never end. The library says the same.
            return dict(_protocol.SUBSCRIBE_REFUSED)
        timeout = _DEFAULT_TIMEOUT + wait + _REPLY_MARGIN
        if not 0 <= timeout <= _MAX_TIMEOUT:
            raise Error(f"A wait of {wait} s is out of range (0..{_MAX_TIMEOUT:.0f} s)")
        reply = self._exchange(_protocol.encode(checked), timeout)
        return _protocol.decode(checked["cmd"], f"the server at {self.path}", reply)

    def call(self, cmd: str, wait: float = 0.0, **fields: Any) -> Dict[str, Any]:
        """Sends one request; the reply as a dict. Raises Error for an error reply.

        wait is how long the server may take on purpose (a wait or a run), in seconds.
        """
        return _protocol.answer(cmd, self.request(_protocol.build(cmd, fields), wait))

    """write takes data_b64, so any bytes go in."""

    def stream(self, **fields: Any) -> Iterator[Dict[str, Any]]:
        """A subscription: the lines the server pushes, as dicts, until it closes the
        connection (or the caller stops iterating). Raises Error when it is refused.
        The subscription is served before this returns, so what follows the call is
        pushed however late the iteration begins."""
        request = {"cmd": "subscribe"}
        request.update({k: int(v) if isinstance(v, bool) else v
                        for k, v in fields.items() if v is not None})
        sock = self._connect(_DEFAULT_TIMEOUT)
        try:
            sock.sendall(json.dumps(request).encode("utf-8") + b"\n")
            sock.settimeout(None)
            reader = sock.makefile("rb")
            first = reader.readline()
            if not first:
                raise Error(f"subscribe: the server at {self.path} closed without a reply")
            answer = json.loads(first)
            if answer.get("status") == "error":
                raise Error(answer.get("error") or "subscribe failed")
        except BaseException:
            sock.close()
            raise
        return _pushed_lines(sock, reader)

    def _connect(self, timeout: float) -> socket.socket:
        """A connection to the server, checked to be of this user."""
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            sock.settimeout(timeout)
            try:
                sock.connect(self.path)
            except OSError as exc:
                raise Error(f"no server answers at {self.path}: {exc.strerror}") from None
            _check_peer(sock, self.path)
        except BaseException:
            sock.close()
            raise
        return sock

    def _exchange(self, data: bytes, timeout: float) -> bytes:
        sock = self._connect(timeout)
        try:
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
