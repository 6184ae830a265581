"""The back end that keeps sessions in this process through the C library.

Every request goes to dvmux_request, the library's own dispatch of the control
protocol: the same commands and the same replies as a server's socket, without
a server. Its reply lives in a per-thread buffer that ctypes copies before the
call returns, so threads sharing one Library never see each other's replies.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import subprocess
from typing import Any, Dict, Iterator, Mapping, Optional

from . import _protocol
from ._errors import Error

_SONAME = "libdravik-multiplexer.so.1"


def _pkg_config_libdir() -> Optional[str]:
    """The libdir of the installed dvmux.pc, or None without pkg-config or the file."""
    program = os.environ.get("PKG_CONFIG") or "pkg-config"
    try:
        done = subprocess.run([program, "--variable=libdir", "dvmux"], capture_output=True,
                              text=True, timeout=10, check=False)
    except (OSError, subprocess.SubprocessError):
        return None
    libdir = done.stdout.strip()
    return libdir if done.returncode == 0 and libdir else None


def _candidates(path: Optional[str]) -> Iterator[Optional[str]]:
    """Where the library may be, in order: the caller's path, DVMUX_LIBRARY, the loader's
    search (the soname, then ctypes' own search), the prefix pkg-config knows."""
    yield path
    yield os.environ.get("DVMUX_LIBRARY")
    yield _SONAME
    yield ctypes.util.find_library("dravik-multiplexer")
    libdir = _pkg_config_libdir()
    if libdir:
        yield os.path.join(libdir, _SONAME)


def _load(path: Optional[str]) -> ctypes.CDLL:
    errors = []
    for candidate in _candidates(path):
        if not candidate:
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as exc:
            errors.append(str(exc))
    raise Error("cannot load the dvmux library (set DVMUX_LIBRARY to its file, install it "
                "where the loader looks, or where pkg-config's dvmux.pc says): "
                + "; ".join(errors or ["not found"]))


class LibraryBackend:
    """The library loaded in this process; requests answered by its dispatch."""

    def __init__(self, path: Optional[str] = None) -> None:
        lib = _load(path)
        self._name: str = lib._name
        serve = getattr(lib, "dvmux_request", None)
        if serve is None:
            raise Error(f"{self._name} has no dvmux_request: it is older than this package")
        serve.restype = ctypes.c_char_p
        serve.argtypes = [ctypes.c_char_p]
        last_error = lib.dvmux_last_error
        last_error.restype = ctypes.c_char_p
        last_error.argtypes = []
        self._serve: Optional[Any] = serve
        self._last_error: Optional[Any] = last_error

    def __repr__(self) -> str:
        return f"LibraryBackend({self._name!r})"

    @property
    def closed(self) -> bool:
        return self._serve is None

    def close(self) -> None:
        """Lets go of the library's functions; its sessions live on in this process (a
        library is never unloaded while the interpreter may still hold its threads)."""
        self._serve = None
        self._last_error = None

    def request(self, request: Mapping[str, Any]) -> Dict[str, Any]:
        """One request as a dict; the reply as a dict, error replies included."""
        serve, last_error = self._serve, self._last_error
        if serve is None or last_error is None:
            raise Error(_protocol.CLOSED)
        checked = _protocol.checked(request)
        reply = serve(_protocol.encode(checked))
        if reply is None:
            message = (last_error() or b"").decode("utf-8", "replace")
            raise Error(f"{checked['cmd']}: {message or 'the library gave no reply'}")
        return _protocol.decode(checked["cmd"], "the library", reply)


    def stream(self, **fields: Any) -> Any:
        raise Error("subscriptions need a server (dvmux.connect())")

    def call(self, cmd: str, wait: float = 0.0, **fields: Any) -> Dict[str, Any]:
        """Sends one request; the reply as a dict. Raises Error for an error reply."""
        del wait  # the library's waits run on this thread for as long as they take
        return _protocol.answer(cmd, self.request(_protocol.build(cmd, fields)))
