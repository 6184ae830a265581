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
import inspect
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
    raise Error("cannot load the dvmux library (set DVMUX_LIBRARY to its file, or install it "
                "where the loader looks): " + "; ".join(errors or ["not found"]))


_c_int = ctypes.c_int
_c_str = ctypes.c_char_p
_c_strp = ctypes.POINTER(ctypes.c_char_p)


class _WaitConditions(ctypes.Structure):
    _fields_ = [("text", ctypes.c_char_p), ("regex", ctypes.c_char_p),
                ("quiet_ms", ctypes.c_int32), ("exit", ctypes.c_int32),
                ("since", ctypes.c_int64)]


class _WaitResult(ctypes.Structure):
    _fields_ = [("condition", ctypes.c_int32), ("version", ctypes.c_int64),
                ("line", ctypes.c_int32), ("column", ctypes.c_int32),
                ("exit_status", ctypes.c_int32), ("match", ctypes.c_char * 256)]


class _RunResult(ctypes.Structure):
    _fields_ = [("exit_status", ctypes.c_int32), ("timed_out", ctypes.c_int32),
                ("duration_ms", ctypes.c_int64)]


_WAIT_CONDITIONS = {0: "timeout", 1: "text", 2: "regex", 3: "change", 4: "exit", 5: "quiet"}
_CAPTURE_JOIN_WRAPPED = 1
_CAPTURE_STRIP = 2
_NO_SHELL_INTEGRATION = 1

# name: (result type, argument types); functions a library lacks are left out.
_SIGNATURES: Dict[str, Any] = {
    "dvmux_last_error": (_c_str, []),
    "dvmux_session_new_flags": (_c_int, [_c_str, _c_str, _c_int, _c_int, _c_int]),
    "dvmux_session_kill": (_c_int, [_c_str]),
    "dvmux_session_exists": (_c_int, [_c_str]),
    "dvmux_session_list_json": (_c_str, []),
    "dvmux_session_set_emulation": (_c_int, [_c_str, _c_str]),
    "dvmux_list_windows_json": (_c_str, [_c_str]),
    "dvmux_list_window_panes_json": (_c_str, [_c_str, _c_int]),
    "dvmux_new_window_select": (_c_int, [_c_str, _c_str, _c_str, _c_int]),
    "dvmux_select_window": (_c_int, [_c_str, _c_int]),
    "dvmux_kill_window": (_c_int, [_c_str, _c_int]),
    "dvmux_split_pane_select": (_c_int, [_c_str, _c_int, _c_str, _c_int]),
    "dvmux_resize_pane": (_c_int, [_c_str, _c_int, _c_int, _c_int]),
    "dvmux_select_pane": (_c_int, [_c_str, _c_int]),
    "dvmux_toggle_zoom": (_c_int, [_c_str, _c_int]),
    "dvmux_set_layout": (_c_int, [_c_str, _c_str]),
    "dvmux_set_size": (_c_int, [_c_str, _c_int, _c_int]),
    "dvmux_kill_pane": (_c_int, [_c_str, _c_int, _c_int]),
    "dvmux_pane_info_json": (_c_str, [_c_str, _c_int, _c_int]),
    "dvmux_pane_send_keys": (_c_int, [_c_str, _c_int, _c_int, _c_str]),
    "dvmux_pane_send_literal": (_c_int, [_c_str, _c_int, _c_int, _c_str]),
    "dvmux_pane_write": (_c_int, [_c_str, _c_int, _c_int, ctypes.c_char_p, _c_int]),
    "dvmux_pane_read": (_c_int, [_c_str, _c_int, _c_int, ctypes.c_char_p, _c_int]),
    "dvmux_pane_capture": (_c_str, [_c_str, _c_int, _c_int, _c_int, _c_int, _c_int]),
    "dvmux_capture": (_c_int, [_c_str, _c_int, _c_int, _c_str, _c_int, _c_int, _c_int, _c_strp]),
    "dvmux_search": (_c_int, [_c_str, _c_int, _c_int, _c_str, _c_int, _c_strp]),
    "dvmux_wait_for": (_c_int, [_c_str, _c_int, _c_int, ctypes.POINTER(_WaitConditions), _c_int,
                                ctypes.POINTER(_WaitResult)]),
    "dvmux_run": (_c_str, [_c_str, _c_int, _c_int, _c_str, _c_int, ctypes.POINTER(_RunResult)]),
    "dvmux_commands_json": (_c_str, [_c_str, _c_int, _c_int, _c_int]),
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

    binary_writes = False

    def stream(self, **fields: Any) -> Any:
        raise Error("subscriptions need a server (dvmux.connect())")

    def call(self, cmd: str, wait: float = 0.0, **fields: Any) -> Dict[str, Any]:
        handler = getattr(self, "_cmd_" + cmd.replace("-", "_"), None)
        if handler is None:
            raise Error(f"Unknown command '{cmd}'")
        args = {k: v for k, v in fields.items() if v is not None}
        if args.keys() & {"argv", "env"}:
            raise Error(f"{cmd}: a program without a shell and an environment need a server "
                        "(dvmux.connect())")
        try:
            inspect.signature(handler).bind(**args)
        except TypeError as exc:
            raise Error(f"{cmd}: the library back end does not take that ({exc}); "
                        "a server does (dvmux.connect())") from None
        if cmd in ("wait-for", "run"):
            # These block for their time; their results are the calling thread's own.
            return handler(**args)
        with self._lock:
            return handler(**args)

    def _text_result(self, what: str, raw: Optional[bytes]) -> str:
        if raw is None:
            raise self._failed(what)
        return _decode(raw)

    def _json_result(self, what: str, raw: Optional[bytes]) -> Any:
        return json.loads(self._text_result(what, raw) or "null")

    # ---- requests, in the server's reply shapes ----

    def _cmd_ping(self) -> Dict[str, Any]:
        return {"status": "ok", "rc": 0, "data": "pong"}

    def _cmd_new_session(self, session: str, cols: int = 80, rows: int = 24,
                         start_dir: Optional[str] = None, emulation: Optional[str] = None,
                         shell_integration: int = 1) -> Dict[str, Any]:
        flags = 0 if shell_integration else _NO_SHELL_INTEGRATION
        self._status("new-session", self._c("dvmux_session_new_flags", _text(session),
                                            _text(start_dir), cols, rows, flags))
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
                "data": json.loads(_decode(self._c("dvmux_session_list_json")) or "[]")}

    def _cmd_list_windows(self, session: str) -> Dict[str, Any]:
        return {"status": "ok", "rc": 0, "data": self._json_result(
            "list-windows", self._c("dvmux_list_windows_json", _text(session)))}

    def _cmd_list_panes(self, session: str, window: int = -1) -> Dict[str, Any]:
        return {"status": "ok", "rc": 0, "data": self._json_result(
            "list-panes", self._c("dvmux_list_window_panes_json", _text(session), window))}

    def _cmd_new_window(self, session: str, name: Optional[str] = None,
                        subcmd: Optional[str] = None, select: int = 1) -> Dict[str, Any]:
        index = self._c("dvmux_new_window_select", _text(session), _text(name), _text(subcmd),
                        int(select))
        self._status("new-window", index)
        return {"status": "ok", "rc": 0, "index": index}

    def _cmd_select_window(self, session: str, index: int) -> Dict[str, Any]:
        return self._status("select-window",
                            self._c("dvmux_select_window", _text(session), index))

    def _cmd_kill_window(self, session: str, window: int = -1) -> Dict[str, Any]:
        return self._status("kill-window", self._c("dvmux_kill_window", _text(session), window))

    def _cmd_split_pane(self, session: str, horizontal: int = 0,
                        subcmd: Optional[str] = None, select: int = 1,
                        start_dir: Optional[str] = None) -> Dict[str, Any]:
        pane = self._c("dvmux_split_pane_select", _text(session), int(horizontal),
                       _text(subcmd), int(select))
        self._status("split-pane", pane)
        return {"status": "ok", "rc": 0, "pane_id": pane}

    def _cmd_select_pane(self, session: str, pane_id: int) -> Dict[str, Any]:
        return self._status("select-pane", self._c("dvmux_select_pane", _text(session), pane_id))

    def _cmd_resize_pane(self, session: str, pane_id: int, cols: int = 0,
                         rows: int = 0) -> Dict[str, Any]:
        return self._status("resize-pane", self._c("dvmux_resize_pane", _text(session),
                                                   pane_id, cols, rows))

    def _cmd_toggle_zoom(self, session: str, pane_id: int = -1) -> Dict[str, Any]:
        result = self._c("dvmux_toggle_zoom", _text(session), pane_id)
        self._status("toggle-zoom", result)
        return {"status": "ok", "rc": result, "zoomed": result == 1}

    def _cmd_set_layout(self, session: str, layout: str) -> Dict[str, Any]:
        return self._status("set-layout",
                            self._c("dvmux_set_layout", _text(session), _text(layout)))

    def _cmd_set_size(self, session: str, cols: int, rows: int) -> Dict[str, Any]:
        return self._status("set-size", self._c("dvmux_set_size", _text(session), cols, rows))

    def _cmd_kill_pane(self, session: str, window: int = -1, pane_id: int = -1) -> Dict[str, Any]:
        return self._status("kill-pane",
                            self._c("dvmux_kill_pane", _text(session), window, pane_id))

    def _cmd_pane_info(self, session: str, window: int = -1, pane_id: int = -1) -> Dict[str, Any]:
        return {"status": "ok", "rc": 0, "data": self._json_result(
            "pane-info", self._c("dvmux_pane_info_json", _text(session), window, pane_id))}

    def _cmd_send_keys(self, session: str, keys: str, window: int = -1, pane_id: int = -1,
                       literal: int = 0) -> Dict[str, Any]:
        fn = "dvmux_pane_send_literal" if literal else "dvmux_pane_send_keys"
        written = self._c(fn, _text(session), window, pane_id, _text(keys))
        self._status("send-keys", written)
        return {"status": "ok", "rc": 0, "written": written}

    def _cmd_write(self, session: str, data: str, window: int = -1,
                   pane_id: int = -1) -> Dict[str, Any]:
        raw = _text(data) or b""
        written = self._c("dvmux_pane_write", _text(session), window, pane_id, raw, len(raw))
        self._status("write", written)
        return {"status": "ok", "rc": 0, "written": written}

    def _cmd_read(self, session: str, max_len: int = 4096, window: int = -1,
                  pane_id: int = -1) -> Dict[str, Any]:
        buf = ctypes.create_string_buffer(max_len)
        n = self._c("dvmux_pane_read", _text(session), window, pane_id, buf, max_len)
        self._status("read", n)
        return {"status": "ok", "rc": 0, "data": buf.raw[:n].decode("utf-8", "replace"),
                "len": n}

    def _cmd_capture_pane(self, session: str, strip_ws: int = 0, start_line: int = 0,
                          end_line: int = 0, window: int = -1,
                          pane_id: int = -1) -> Dict[str, Any]:
        text = self._c("dvmux_pane_capture", _text(session), window, pane_id, int(strip_ws),
                       start_line, end_line)
        if text is None or (not text and _decode(self._c("dvmux_last_error"))):
            raise self._failed("capture-pane")
        return {"status": "ok", "rc": 0, "data": _decode(text)}

    def _cmd_capture(self, session: str, format: str = "text", start_line: int = 0,
                     end_line: int = 0, join_wrapped: int = 0, strip_ws: int = 0,
                     window: int = -1, pane_id: int = -1) -> Dict[str, Any]:
        flags = (_CAPTURE_JOIN_WRAPPED if join_wrapped else 0) | (_CAPTURE_STRIP if strip_ws else 0)
        text = ctypes.c_char_p()
        self._status("capture", self._c("dvmux_capture", _text(session), window, pane_id,
                                        _text(format), start_line, end_line, flags,
                                        ctypes.byref(text)))
        data: Any = _decode(text.value)
        if format == "json":
            data = json.loads(data)
        return {"status": "ok", "rc": 0, "data": data}

    def _cmd_search(self, session: str, regex: str, max: int = 100, window: int = -1,
                    pane_id: int = -1) -> Dict[str, Any]:
        text = ctypes.c_char_p()
        self._status("search", self._c("dvmux_search", _text(session), window, pane_id,
                                       _text(regex), max, ctypes.byref(text)))
        return {"status": "ok", "rc": 0, **json.loads(_decode(text.value))}

    def _cmd_commands(self, session: str, window: int = -1, pane_id: int = -1,
                      max: int = -1) -> Dict[str, Any]:
        return {"status": "ok", "rc": 0, "data": self._json_result(
            "commands", self._c("dvmux_commands_json", _text(session), window, pane_id, max))}

    def _cmd_wait_for(self, session: str, window: int = -1, pane_id: int = -1,
                      text: Optional[str] = None, regex: Optional[str] = None,
                      quiet_ms: int = 0, exit: int = 0, since: int = -1,
                      timeout_ms: int = 10000) -> Dict[str, Any]:
        conditions = _WaitConditions(_text(text), _text(regex), quiet_ms, int(bool(exit)), since)
        result = _WaitResult()
        condition = self._c("dvmux_wait_for", _text(session), window, pane_id,
                            ctypes.byref(conditions), timeout_ms, ctypes.byref(result))
        if condition < 0:
            raise self._failed("wait-for")
        matched = result.line >= 0
        return {"status": "ok", "rc": 1 if condition == 0 else 0,
                "condition": _WAIT_CONDITIONS.get(condition, str(condition)),
                "version": result.version,
                "line": result.line if matched else None,
                "column": result.column if matched else None,
                "match": result.match.decode("utf-8", "replace") if matched else None,
                "exit_status": result.exit_status if result.exit_status >= 0 else None}

    def _cmd_run(self, session: str, command: str, window: int = -1, pane_id: int = -1,
                 timeout_ms: int = 30000) -> Dict[str, Any]:
        result = _RunResult()
        output = self._c("dvmux_run", _text(session), window, pane_id, _text(command),
                         timeout_ms, ctypes.byref(result))
        if output is None:
            failure = self._failed("run")
            if result.exit_status >= 0:
                failure.exit_status = result.exit_status  # the shell ended during the run
            raise failure
        return {"status": "ok", "rc": 1 if result.timed_out else 0, "output": _decode(output),
                "exit_status": None if result.timed_out else result.exit_status,
                "duration_ms": result.duration_ms, "timed_out": bool(result.timed_out)}
