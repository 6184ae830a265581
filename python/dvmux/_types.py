"""The shapes of the dicts the object model returns, for type checkers.

They follow the protocol's replies (docs/protocol.md); a server newer than the
package may add keys, which the dicts keep.
"""

from __future__ import annotations

from typing import List, Optional, TypedDict


class Cursor(TypedDict):
    """Where the cursor is on the screen, and whether the program shows it."""

    x: int
    y: int
    visible: bool


class InputModes(TypedDict):
    """The keyboard modes the pane's program asked for."""

    cursor_keys: bool
    keypad: bool
    bracketed_paste: bool


class PipeState(TypedDict):
    """The pane's output pipe: whether it runs, and why a failed write stopped it."""

    active: bool
    error: Optional[str]


class PaneInfo(TypedDict, total=False):
    """Pane.info(): one pane's status."""

    id: int
    window: int
    active: bool
    pid: int
    command: str
    running: bool
    exit_status: Optional[int]
    """The child's exit code, or 128 + the signal; None while it runs."""
    exit_code: Optional[int]
    """The child's exit code; None while it runs or after a signal."""
    signal: Optional[str]
    """The name of the signal that ended the child; None while it runs or after an exit."""
    title: str
    cwd: Optional[str]
    cols: int
    rows: int
    cursor: Cursor
    version: int
    """The screen's change counter."""
    emulation: str
    alternate: bool
    input: InputModes
    bells: int
    output_dropped: int
    pipe: PipeState


class SearchMatch(TypedDict):
    """One match of Pane.search(): its line (negative in the history) and column."""

    line: int
    column: int
    text: str
    match: str


class CommandRecord(TypedDict):
    """One of the shell's last commands, from Pane.commands()."""

    command: str
    first_line: str
    last_line: str
    exit_status: Optional[int]
    directory: Optional[str]
    exit_code: Optional[int]
    """The status the shell reported; None while the command runs."""
    signal: Optional[str]
    """Always None: a shell's status does not tell a signal from exit(128 + N)."""


class WaitReply(TypedDict, total=False):
    """A wait-for reply, as WaitResult reads it."""

    status: str
    rc: int
    condition: str
    version: int
    line: Optional[int]
    column: Optional[int]
    match: Optional[str]
    text: Optional[str]
    exit_status: Optional[int]
    exit_code: Optional[int]
    signal: Optional[str]
    timed_out: bool
    index: Optional[int]
    start: Optional[int]
    end: Optional[int]
    before: Optional[str]


class RunReply(TypedDict, total=False):
    """A run reply, as RunResult reads it."""

    status: str
    rc: int
    output: str
    exit_status: Optional[int]
    exit_code: Optional[int]
    signal: Optional[str]
    duration_ms: int
    timed_out: bool
    truncated: bool
    dropped_bytes: int


__all__: List[str] = ["Cursor", "InputModes", "PipeState", "PaneInfo", "SearchMatch",
                      "CommandRecord", "WaitReply", "RunReply"]
