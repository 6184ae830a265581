"""The back end that keeps sessions in this process through the C library.

Each request of the object model is answered by the library's functions, in the
same shape as the server's replies, so both back ends share one object model.
The library's result texts live in per-thread buffers until that thread's next
call of the same function; a lock of this package is held around each call and
the copy of its result all the same, so threads sharing one Library never see
each other's results.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import json
import os
import threading
from typing import Any, Callable, Dict, Optional

from ._errors import Error

_SONAME = "libdravik-multiplexer.so.1"


def _load(path: Optional[str]) -> ctypes.CDLL:
    candidates = [path, os.environ.get("DVMUX_LIBRARY"), _SONAME,
                  ctypes.util.find_library("dravik-multiplexer")]
    errors = []
    for candidate in candidates:
        if not candidate:
            continue
        try:
            return ctypes.CDLL(candidate)
        except OSError as exc:
            errors.append(str(exc))
    raise Error("cannot load the dvmux library: " + "; ".join(errors or ["not found"]))


_c_int = ctypes.c_int
_c_str = ctypes.c_char_p

# name: (result type, argument types); functions a library lacks are left out.
_SIGNATURES: Dict[str, Any] = {
    "dvmux_last_error": (_c_str, []),
    "dvmux_session_new": (_c_int, [_c_str, _c_str, ctypes.c_void_p, _c_int, _c_int]),
    "dvmux_session_kill": (_c_int, [_c_str]),
    "dvmux_session_exists": (_c_int, [_c_str]),
    "dvmux_session_list_json": (_c_str, []),
    "dvmux_session_set_emulation": (_c_int, [_c_str, _c_str]),
    "dvmux_new_window": (_c_int, [_c_str, _c_str, _c_str]),
    "dvmux_select_window": (_c_int, [_c_str, _c_int]),
    "dvmux_split_pane": (_c_int, [_c_str, _c_int, _c_str]),
    "dvmux_resize_pane": (_c_int, [_c_str, _c_int, _c_int, _c_int]),
    "dvmux_select_pane": (_c_int, [_c_str, _c_int]),
    "dvmux_toggle_zoom": (_c_int, [_c_str, _c_int]),
    "dvmux_set_layout": (_c_int, [_c_str, _c_str]),
    "dvmux_list_panes_json": (_c_str, [_c_str]),
    "dvmux_send_keys": (_c_int, [_c_str, _c_str]),
    "dvmux_write": (_c_int, [_c_str, _c_str, _c_int]),
    "dvmux_read": (_c_int, [_c_str, ctypes.c_char_p, _c_int]),
    "dvmux_capture_pane": (_c_str, [_c_str, _c_int, _c_int, _c_int]),
    "dvmux_set_size": (_c_int, [_c_str, _c_int, _c_int]),
}


def _text(value: Optional[str]) -> Optional[bytes]:
    return None if value is None else value.encode("utf-8", "surrogateescape")


def _decode(raw: Optional[bytes]) -> str:
    return "" if raw is None else raw.decode("utf-8", "replace")


class LibraryBackend:
    """The library loaded in this process; requests answered by its functions."""

    def __init__(self, path: Optional[str] = None) -> None:
        self._lib = _load(path)
        self._lock = threading.Lock()
        self._fn: Dict[str, Callable[..., Any]] = {}
        for name, (restype, argtypes) in _SIGNATURES.items():
            fn = getattr(self._lib, name, None)
            if fn is None:
                continue
            fn.restype = restype
            fn.argtypes = argtypes
            self._fn[name] = fn

    def __repr__(self) -> str:
        return f"LibraryBackend({self._lib._name!r})"

    def _c(self, name: str, *args: Any) -> Any:
        fn = self._fn.get(name)
        if fn is None:
            raise Error(f"this library has no {name}")
        return fn(*args)

    def _failed(self, what: str) -> Error:
        message = _decode(self._c("dvmux_last_error"))
        return Error(message or f"{what} failed")

    def _status(self, what: str, result: int) -> Dict[str, Any]:
        if result < 0:
            raise self._failed(what)
        return {"status": "ok", "rc": result}

    def call(self, cmd: str, wait: float = 0.0, **fields: Any) -> Dict[str, Any]:
        handler = getattr(self, "_cmd_" + cmd.replace("-", "_"), None)
        if handler is None:
            raise Error(f"Unknown command '{cmd}'")
        with self._lock:
            return handler(**{k: v for k, v in fields.items() if v is not None})

    # ---- requests, in the server's reply shapes ----

    def _cmd_ping(self) -> Dict[str, Any]:
        return {"status": "ok", "rc": 0, "data": "pong"}

    def _cmd_new_session(self, session: str, cols: int = 80, rows: int = 24,
                         start_dir: Optional[str] = None, emulation: Optional[str] = None,
                         shell_integration: int = 1) -> Dict[str, Any]:
        self._status("new-session", self._c("dvmux_session_new", _text(session),
                                            _text(start_dir), None, cols, rows))
        if emulation is not None:
            self._status("set-emulation", self._c("dvmux_session_set_emulation",
                                                  _text(session), _text(emulation)))
        return {"status": "ok", "rc": 0, "name": session}

    def _cmd_has_session(self, session: str) -> Dict[str, Any]:
        exists = self._c("dvmux_session_exists", _text(session)) == 1
        return {"status": "ok", "rc": 0 if exists else 1, "exists": exists}

    def _cmd_kill_session(self, session: str) -> Dict[str, Any]:
        return self._status("kill-session", self._c("dvmux_session_kill", _text(session)))

    def _cmd_list_sessions(self) -> Dict[str, Any]:
        return {"status": "ok", "rc": 0,
                "data": json.loads(_decode(self._c("dvmux_session_list_json")))}

    def _cmd_new_window(self, session: str, name: Optional[str] = None,
                        subcmd: Optional[str] = None, select: int = 1) -> Dict[str, Any]:
        index = self._c("dvmux_new_window", _text(session), _text(name), _text(subcmd))
        self._status("new-window", index)
        return {"status": "ok", "rc": 0, "index": index}

    def _cmd_select_window(self, session: str, index: int) -> Dict[str, Any]:
        return self._status("select-window",
                            self._c("dvmux_select_window", _text(session), index))

    def _cmd_split_pane(self, session: str, horizontal: int = 0,
                        subcmd: Optional[str] = None, start_dir: Optional[str] = None,
                        window: Optional[int] = None, select: int = 1) -> Dict[str, Any]:
        pane = self._c("dvmux_split_pane", _text(session), int(horizontal), _text(subcmd))
        self._status("split-pane", pane)
        return {"status": "ok", "rc": 0, "pane_id": pane}

    def _cmd_select_pane(self, session: str, pane_id: int,
                         window: Optional[int] = None) -> Dict[str, Any]:
        return self._status("select-pane", self._c("dvmux_select_pane", _text(session), pane_id))

    def _cmd_resize_pane(self, session: str, pane_id: int, cols: int = 0, rows: int = 0,
                         window: Optional[int] = None) -> Dict[str, Any]:
        return self._status("resize-pane", self._c("dvmux_resize_pane", _text(session),
                                                   pane_id, cols, rows))

    def _cmd_toggle_zoom(self, session: str, pane_id: int = -1,
                         window: Optional[int] = None) -> Dict[str, Any]:
        result = self._c("dvmux_toggle_zoom", _text(session), pane_id)
        self._status("toggle-zoom", result)
        return {"status": "ok", "rc": result, "zoomed": result == 1}

    def _cmd_set_layout(self, session: str, layout: str,
                        window: Optional[int] = None) -> Dict[str, Any]:
        return self._status("set-layout",
                            self._c("dvmux_set_layout", _text(session), _text(layout)))

    def _cmd_list_panes(self, session: str, window: Optional[int] = None) -> Dict[str, Any]:
        text = _decode(self._c("dvmux_list_panes_json", _text(session)))
        return {"status": "ok", "rc": 0, "data": json.loads(text or "[]")}

    def _cmd_send_keys(self, session: str, keys: str, window: Optional[int] = None,
                       pane_id: Optional[int] = None) -> Dict[str, Any]:
        written = self._c("dvmux_send_keys", _text(session), _text(keys))
        self._status("send-keys", written)
        return {"status": "ok", "rc": 0, "written": written}

    def _cmd_write(self, session: str, data: str, window: Optional[int] = None,
                   pane_id: Optional[int] = None) -> Dict[str, Any]:
        raw = _text(data) or b""
        written = self._c("dvmux_write", _text(session), raw, len(raw))
        self._status("write", written)
        return {"status": "ok", "rc": 0, "written": written}

    def _cmd_read(self, session: str, max_len: int = 4096, window: Optional[int] = None,
                  pane_id: Optional[int] = None) -> Dict[str, Any]:
        buf = ctypes.create_string_buffer(max_len)
        n = self._c("dvmux_read", _text(session), buf, max_len)
        self._status("read", n)
        return {"status": "ok", "rc": 0, "data": buf.raw[:n].decode("utf-8", "replace"),
                "len": n}

    def _cmd_capture_pane(self, session: str, strip_ws: int = 0, start_line: int = 0,
                          end_line: int = 0, window: Optional[int] = None,
                          pane_id: Optional[int] = None) -> Dict[str, Any]:
        text = self._c("dvmux_capture_pane", _text(session), int(strip_ws), start_line, end_line)
        if text is None:
            raise self._failed("capture-pane")
        return {"status": "ok", "rc": 0, "data": _decode(text)}

    def _cmd_set_size(self, session: str, cols: int, rows: int) -> Dict[str, Any]:
        return self._status("set-size", self._c("dvmux_set_size", _text(session), cols, rows))
