"""Drive terminal programs from Python with dvmux.

Sessions hold windows, windows hold panes, and each pane runs a program on its own
terminal with a real screen. Two back ends share one object model:

    import dvmux
    with dvmux.connect().new_session("demo") as s:      # a running `dvmux serve`
        print(s.run("echo hello").output)               # hello

    lib = dvmux.Library()                                # the library in this process
    with lib.new_session("py") as s:
        s.new_window(command="python3")

Both back ends serve every command of the protocol through one dispatch, and
client.request({"cmd": ..., ...}) sends a raw request and returns its reply.

Timeouts are seconds; errors raise dvmux.Error with the server's or the library's
message, and waits that run out raise dvmux.Timeout.
"""

import os
from typing import Optional

from ._errors import Error, Timeout
from ._library import LibraryBackend
from ._objects import Client, ExpectMatch, Pane, RunResult, Session, WaitResult, Window
from ._server import ServerBackend, endpoint
from ._ssh import SshBackend

__all__ = ["connect", "Library", "Client", "Session", "Window", "Pane", "WaitResult",
           "ExpectMatch", "RunResult", "Error", "Timeout", "endpoint"]
__version__ = "1.1.0"

# The shapes of the dicts that info(), search() and commands() return.
from ._types import CommandRecord, PaneInfo, SearchMatch  # noqa: E402

__all__ += ["PaneInfo", "SearchMatch", "CommandRecord"]


def connect(daemon: Optional[str] = None) -> Client:
    """Sessions of a running server: daemon is a name, a socket path, or None for the
    server DVMUX_DAEMON names (a name or a path), else the user's default daemon.

    An ssh://[USER@]HOST[:PORT][/NAME-OR-PATH] address reaches a server on another machine
    through OpenSSH (DVMUX_SSH sets the ssh program and options): one ssh process per
    client object runs `dvmux bridge` there."""
    daemon = daemon or os.environ.get("DVMUX_DAEMON") or None
    if daemon and daemon.startswith("ssh://"):
        return Client(SshBackend(daemon))
    return Client(ServerBackend(daemon))


def Library(path: Optional[str] = None) -> Client:  # noqa: N802 - reads as a class
    """Sessions in this process, through libdravik-multiplexer.so.1 loaded with ctypes
    (from path, the DVMUX_LIBRARY environment variable, the loader's usual search, or the
    libdir of pkg-config's dvmux)."""
    return Client(LibraryBackend(path))
