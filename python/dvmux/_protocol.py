"""Requests and replies of the control protocol, as both back ends send and read them.

Both back ends hand the same request to the same dispatch (the server's, or the
library's own through dvmux_request), so what is checked here is only what JSON
or the socket would otherwise get wrong: field names that are not strings,
integers the protocol cannot carry, and text that is not UTF-8. Names, NULs
and wrongly typed fields are refused by the dispatch itself, alike for both.
"""

from __future__ import annotations

import json
import math
from typing import Any, Dict, Mapping

from ._errors import Error

# What a request of one exchange gets for "subscribe", which keeps its connection
# (dvmux subscribe, or a socket of one's own, follows a pane).
SUBSCRIBE_REFUSED = {"status": "error", "rc": -1,
                     "error": "subscribe needs a connection of its own"}

# What every request through a closed client raises.
CLOSED = "Client is closed"

INT_MIN = -(2 ** 31)
INT_MAX = 2 ** 31 - 1


def _checked_value(key: str, value: Any) -> Any:
    if isinstance(value, bool):
        return int(value)
    if isinstance(value, int):
        if not INT_MIN <= value <= INT_MAX:
            raise Error(f"Field '{key}' is out of range ({INT_MIN}..{INT_MAX})")
        return value
    if isinstance(value, float):
        if not math.isfinite(value) or not INT_MIN <= value <= INT_MAX:
            raise Error(f"Field '{key}' is out of range ({INT_MIN}..{INT_MAX})")
        return value
    if isinstance(value, str):
        try:
            value.encode("utf-8")
        except UnicodeEncodeError:
            raise Error(f"Field '{key}' is not UTF-8 text (it holds a lone surrogate)") from None
        return value
    if value is None or isinstance(value, (list, dict)):
        return value
    raise Error(f"Field '{key}' must be a string or an integer, not {type(value).__name__}")


def checked(request: Mapping[str, Any]) -> Dict[str, Any]:
    """The request with booleans as 0 and 1; Error for what the protocol cannot carry."""
    if not isinstance(request, Mapping):
        raise Error(f"A request is a dict, not {type(request).__name__}")
    out: Dict[str, Any] = {}
    for key, value in request.items():
        if not isinstance(key, str):
            raise Error(f"Field names must be strings, not {key!r}")
        out[key] = _checked_value(key, value)
    if not isinstance(out.get("cmd"), str):
        raise Error("Missing cmd")
    return out


def build(cmd: str, fields: Mapping[str, Any]) -> Dict[str, Any]:
    """The request of a command with the fields that are not None."""
    request: Dict[str, Any] = {"cmd": cmd}
    request.update((k, v) for k, v in fields.items() if v is not None)
    return checked(request)


def encode(request: Mapping[str, Any]) -> bytes:
    """One request line."""
    return json.dumps(request).encode("utf-8") + b"\n"


def decode(cmd: str, where: str, reply: bytes) -> Dict[str, Any]:
    if not reply:
        raise Error(f"{cmd}: {where} closed without a reply")
    try:
        answer = json.loads(reply)
    except ValueError as exc:
        raise Error(f"{cmd}: the reply is not JSON: {exc}") from None
    if not isinstance(answer, dict):
        raise Error(f"{cmd}: the reply is not a JSON object")
    return answer


def answer(cmd: str, reply: Dict[str, Any]) -> Dict[str, Any]:
    """The reply, or Error with its message for an error reply."""
    if reply.get("status") == "error":
        raise Error(reply.get("error") or f"{cmd} failed (rc {reply.get('rc')})",
                    reply.get("exit_status"), reply.get("exit_code"), reply.get("signal"))
    return reply
