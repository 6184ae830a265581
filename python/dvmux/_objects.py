"""Sessions, windows and panes: one object model over either back end."""

from __future__ import annotations

import json
import os
import re
from dataclasses import dataclass
import base64
from typing import Any, Dict, Iterator, List, Mapping, Optional, Sequence, Union, cast

from ._errors import Error, Timeout
from ._types import CommandRecord, PaneInfo, RunReply, SearchMatch, WaitReply

# How long a reply with "ready" may take on purpose: the server's default bound.
_READY_WAIT = 10.0


@dataclass(frozen=True)
class WaitResult:
    """What ended a wait: which condition held, and what it saw."""

    condition: str
    """"text", "regex", "quiet", "exit", "change" or "timeout"."""
    version: int
    """The pane's change counter when the wait ended."""
    line: Optional[int] = None
    """The screen line of the match (text and regex)."""
    column: Optional[int] = None
    """The column of the match (text and regex)."""
    text: Optional[str] = None
    """The line that matched (text and regex)."""
    exit_status: Optional[int] = None
    """The child's exit status (exit): its code, or 128 + the signal."""
    index: Optional[int] = None
    """Which of the patterns matched (patterns)."""
    start: Optional[int] = None
    """Stream waits: the output offset where the match starts."""
    end: Optional[int] = None
    """Stream waits: the output offset just past the match (the next wait's start)."""
    before: Optional[str] = None
    """Stream waits: the output text from the wait's start offset to the match."""
    exit_code: Optional[int] = None
    """The child's exit code once it exited by itself; None while it runs or after a signal."""
    signal: Optional[str] = None
    """The signal that ended the child ("INT", "KILL", ...); None while it runs or after an
    exit, so exit(130) and SIGINT, both exit_status 130, are told apart."""


@dataclass(frozen=True)
class ExpectMatch:
    """What Pane.expect found in the pane's output."""

    index: int
    """Which pattern matched (0 for a single pattern)."""
    text: str
    """The matched text."""
    before: str
    """The output text between the previous match (or the start) and this one."""
    start: int
    """The output offset of the match."""
    end: int
    """The output offset just past it, where the next expect starts."""


@dataclass(frozen=True)
class RunResult:
    """A command run in the pane's shell: its output, exit status and duration."""

    output: str
    status: int
    """The exit status: its code, or 128 + the signal; -1 while it runs (a timeout)."""
    duration: float
    """Seconds from typing the command to its end."""
    truncated: bool = False
    """The command wrote more than the pane keeps: the output is its newest part."""
    dropped_bytes: int = 0
    """How many bytes of the output were dropped when truncated."""

    exit_code: Optional[int] = None
    """The status as the shell reported it (None while it runs). A shell reports a
    command ended by signal N as 128 + N; it cannot tell that from exit(128 + N)."""
    signal: Optional[str] = None
    """Always None: the shell's status does not tell a signal from an exit code."""


Command = Union[str, Sequence[str], None]


def _spawn(command: Command, cwd: Optional[str], env: Optional[Mapping[str, str]],
           line_field: Optional[str] = "subcmd") -> Dict[str, Any]:
    """The request fields of a program to start: a list runs without a shell (argv), a
    string is a shell command line; cwd is its directory and env entries it gets."""
    fields: Dict[str, Any] = {}
    if isinstance(command, str):
        if line_field is None:
            fields["argv"] = ["/bin/sh", "-c", command]
        else:
            fields[line_field] = command
    elif command is not None:
        fields["argv"] = [str(word) for word in command]
    if cwd is not None:
        fields["start_dir"] = str(cwd)
    if env:
        fields["env"] = {str(k): str(v) for k, v in env.items()}
    return fields


def _seconds_to_ms(seconds: Optional[float]) -> Optional[int]:
    if seconds is None:
        return None
    if seconds < 0:
        raise ValueError("a time cannot be negative")
    return int(round(seconds * 1000))


class _PaneActions:
    """The methods a Session (on its active pane) and a Pane (on itself) share."""

    session: "Session"

    def _target(self) -> Dict[str, Any]:
        raise NotImplementedError

    def _call(self, cmd: str, wait: float = 0.0, **fields: Any) -> Dict[str, Any]:
        reply: Dict[str, Any] = self.session._backend.call(cmd, wait=wait, **self._target(),
                                                           **fields)
        return reply

    def send_keys(self, keys: str, literal: bool = False, strict: bool = True) -> None:
        """Types key names and quoted texts ("ls" Enter C-c), or with literal the text as it is.

        With strict (the default) a word that is no key name ("Enterr") raises Error and
        nothing is typed; strict=False types such a word as text, as the protocol does."""
        self._call("send-keys", keys=keys, literal=1 if literal else None,
                   strict=1 if strict and not literal else None)

    def write(self, data: "str | bytes") -> None:
        """Writes text (encoded as UTF-8) or bytes to the pane's program, NULs included.

        Bytes go in as they are (base64 on the wire), so any byte reaches the program."""
        if isinstance(data, (bytes, bytearray)):
            data = bytes(data)
            for start in range(0, max(len(data), 1), 49152):
                piece = base64.b64encode(data[start:start + 49152]).decode("ascii")
                self._call("write", data_b64=piece)
            return
        if not isinstance(data, str):
            raise Error(f"write: the data must be str or bytes, not {type(data).__name__}")
        text = data
        for start in range(0, max(len(text), 1), 4000):
            self._call("write", data=text[start:start + 4000])

    def signal(self, signal: "str | int") -> None:
        """Sends a signal ("INT", "SIGTERM", 15...) to the pane's program."""
        self._call("signal-pane", signal=signal)

    def click(self, x: int, y: int, button: int = 1, mods: Sequence[str] = ()) -> None:
        """Clicks at a cell (0-based), as the program's mouse mode asks; mods are any of
        "shift", "alt", "ctrl". Error when the program takes no mouse input."""
        self._call("send-mouse", action="click", x=x, y=y, button=button,
                   mods=list(mods) or None)

    def scroll(self, n: int, x: int = 0, y: int = 0) -> None:
        """Turns the mouse wheel n steps over a cell: negative up, positive down."""
        for _ in range(abs(n)):
            self._call("send-mouse", action="wheel-up" if n < 0 else "wheel-down", x=x, y=y)

    def record(self, path: Optional[str], input: bool = False) -> None:
        """Records the pane as asciicast v2 into path (with its input too when input is
        set); None stops the recording. Needs a server."""
        if path is None:
            self._call("pipe-pane", stop=1)
        else:
            self._call("pipe-pane", file=os.path.abspath(path), format="asciicast",
                       input=1 if input else None)

    def subscribe(self, clipboard: bool = False, palette: bool = False,
                  **fields: Any) -> Iterator[Dict[str, Any]]:
        """The pane's updates as they come (see the protocol's subscribe): an iterator of
        dicts, each with an "event". Needs a server."""
        return cast(Iterator[Dict[str, Any]],
                    self.session._backend.stream(**self._target(), clipboard=clipboard or None,
                                                 palette=palette or None, **fields))

    def stream(self, history: int = 0) -> Iterator[bytes]:
        """The pane's output from now on, every byte (lossless: the program waits for a
        slow reader), until its program ends. Needs a server. The stream starts when
        this returns, not when the iteration begins."""
        events = self.session._backend.stream(**self._target(), raw=1, lossless=1,
                                              history=history or None)
        return _output_of(events)

    def read(self, size: int = 16384) -> str:
        """The pane's raw output that arrived since the previous read."""
        return str(self._call("read", max_len=size).get("data", ""))

    def read_bytes(self, size: int = 16384) -> bytes:
        """As read(), the output as UTF-8 bytes (as pexpect and subprocess give it)."""
        return self.read(size).encode("utf-8", "replace")

    def capture(self, format: str = "text", start: int = 0, end: Optional[int] = None,
                strip: bool = True, join: bool = False) -> str:
        """The screen (start 0, no end) or lines start..end, negative in the history; with
        only start given the lines reach the bottom of the screen.

        format is "text" or another format the server offers ("ansi", "html", "svg", "json").
        """
        if end is None:
            # The protocol's end_line 0 is the top row unless start is 0 too.
            end = 0 if start == 0 else int(self.info()["rows"]) - 1
        if format == "text" and not join:
            return str(self._call("capture-pane", strip_ws=strip, start_line=start,
                                  end_line=end)["data"])
        reply = self._call("capture", format=format, start_line=start, end_line=end,
                           join_wrapped=join, strip_ws=strip)
        data = reply["data"]
        return data if isinstance(data, str) else json.dumps(data)

    def wait_for(self, text: Optional[str] = None, regex: Optional[str] = None,
                 quiet: Optional[float] = None, exit: bool = False,
                 since: Optional[int] = None, timeout: float = 10.0,
                 patterns: Optional[List[str]] = None, after: Optional[int] = None,
                 stream: bool = False, start: Optional[int] = None) -> WaitResult:
        """Waits until any condition holds: text on the screen, a regex (or any of
        patterns) matching a line, no output for quiet seconds, the program's exit, or the
        change counter past since. after counts only rows changed after that version;
        stream matches the output text from offset start (default: new output only).
        Raises Timeout when none held within timeout seconds."""
        reply = self._call("wait-for", wait=timeout, text=text, regex=regex,
                           quiet_ms=_seconds_to_ms(quiet), exit=exit or None, since=since,
                           timeout_ms=_seconds_to_ms(timeout),
                           patterns=list(patterns) if patterns else None, after=after,
                           stream=1 if stream else None, **({"from": start} if start is not None else {}))
        result = _wait_result(cast(WaitReply, reply))
        if result.condition == "timeout":
            raise Timeout(f"no condition held within {timeout} s", result)
        return result

    def expect(self, pattern: "str | List[str]", timeout: float = 30.0) -> ExpectMatch:
        """Waits for a PCRE2 pattern (or any of a list) in the pane's output after the
        previous expect's match, as pexpect does: the first expect looks from the oldest
        output the pane keeps. Raises Timeout when none matched in time."""
        patterns = [pattern] if isinstance(pattern, str) else list(pattern)
        offset = getattr(self, "_expect_offset", 0)
        try:
            result = self.wait_for(patterns=patterns, stream=True, start=offset, timeout=timeout)
        except Error as e:
            dropped = re.match(r"Output before offset (\d+) was dropped", str(e))
            if dropped is None:
                raise
            result = self.wait_for(patterns=patterns, stream=True, start=int(dropped.group(1)),
                                   timeout=timeout)
        self._expect_offset = result.end
        return ExpectMatch(result.index if result.index is not None else 0, result.text or "",
                           result.before or "", result.start or 0, result.end or 0)

    def run(self, command: str, timeout: float = 30.0) -> RunResult:
        """Runs one command line in the pane's shell; its output, exit status and duration.
        Raises Timeout (the command goes on running) when it did not end in time."""
        reply = cast(RunReply, self._call("run", wait=timeout, command=command,
                                          timeout_ms=_seconds_to_ms(timeout)))
        # A run that timed out has no status yet: the reply holds null.
        status = reply.get("exit_status")
        # A server older than the exit_code member: the status is the shell's code.
        code = reply.get("exit_code", status)
        result = RunResult(reply.get("output", ""), -1 if status is None else int(status),
                           reply.get("duration_ms", 0) / 1000.0,
                           bool(reply.get("truncated", False)), int(reply.get("dropped_bytes", 0)),
                           None if code is None else int(code), reply.get("signal"))
        if reply.get("timed_out"):
            raise Timeout(f"{command!r} did not end within {timeout} s", result)
        return result

    def info(self) -> PaneInfo:
        """The pane's state: id, pid, running, exit status, title, directory, size, cursor..."""
        reply = self._call("pane-info")
        return cast(PaneInfo, reply.get("data", reply))

    def search(self, regex: str, max: int = 100) -> List[SearchMatch]:
        """Matches of a PCRE2 pattern in the screen and the history, newest first: each with
        its line (negative in the history), column, line text and match."""
        return cast(List[SearchMatch],
                    self._call("search", regex=regex, max=max).get("matches", []))

    def commands(self, max: Optional[int] = None) -> List[CommandRecord]:
        """The shell's last commands (oldest first) with their first and last output lines,
        exit statuses and directories, from its prompt marks."""
        return cast(List[CommandRecord], self._call("commands", max=max)["data"])



def _output_of(events: Iterator[Dict[str, Any]]) -> Iterator[bytes]:
    """The output bytes of a raw subscription's events, until the program ends."""
    for event in events:
        kind = event.get("event")
        if kind == "output":
            yield base64.b64decode(event["data_b64"])
        elif kind in ("exit", "end"):
            return


def _wait_result(reply: WaitReply) -> WaitResult:
    return WaitResult(
        condition=reply.get("condition", "timeout" if reply.get("timed_out") else ""),
        version=int(reply.get("version", 0)),
        line=reply.get("line"),
        column=reply.get("column"),
        text=reply.get("match") if "match" in reply else reply.get("text"),
        exit_status=reply.get("exit_status"),
        index=reply.get("index"),
        start=reply.get("start"),
        end=reply.get("end"),
        before=reply.get("before"),
        exit_code=reply.get("exit_code"),
        signal=reply.get("signal"),
    )


def _focus(session: "Session") -> Optional["Pane"]:
    """The session's active pane of its active window, or None when it has none."""
    window = session.window()
    for pane in window.panes():
        if pane.data.get("active"):
            return pane
    return None


class Pane(_PaneActions):
    """One pane of a window, addressed by its id: acting on it never moves the focus."""

    def __init__(self, session: "Session", window: int, id: int,
                 data: Optional[Dict[str, Any]] = None) -> None:
        self.session = session
        self.window = window
        self.id = id
        self.data = data or {}

    def __repr__(self) -> str:
        return f"<Pane {self.session.name}:{self.window}.{self.id}>"

    def __eq__(self, other: object) -> bool:
        return (isinstance(other, Pane) and other.session == self.session
                and (other.window, other.id) == (self.window, self.id))

    def __hash__(self) -> int:
        return hash((self.session.name, self.window, self.id))

    def _target(self) -> Dict[str, Any]:
        return {"session": self.session.name, "window": self.window, "pane_id": self.id}

    def split(self, horizontal: bool = False, command: Command = None,
              start_dir: Optional[str] = None, select: bool = True,
              cwd: Optional[str] = None, env: Optional[Mapping[str, str]] = None,
              ready: bool = True) -> "Pane":
        """Splits this pane (horizontal: the new one below) and returns the new pane;
        command is a shell command line, or a list run without a shell. With select False
        the focus stays on the window and pane that had it. With ready (the default) a
        shell's pane is returned once it is ready for input."""
        # The protocol splits the active pane: make this one active, then give the
        # focus back when it should not move.
        focus = None if select else _focus(self.session)
        self.select()
        ready = ready and command is None
        try:
            reply = self.session._backend.call(
                "split-pane", wait=_READY_WAIT if ready else 0.0, session=self.session.name,
                horizontal=horizontal, select=select, ready=1 if ready else None,
                **_spawn(command, cwd if cwd is not None else start_dir, env))
        finally:
            if focus is not None:
                focus.select()
        return Pane(self.session, self.window, int(reply["pane_id"]))

    def select(self) -> None:
        """Makes this pane its window's active one (and its window the active one)."""
        self.session._backend.call("select-window", session=self.session.name,
                                   index=self.window)
        self.session._backend.call("select-pane", session=self.session.name, pane_id=self.id)

    def resize(self, cols: int = 0, rows: int = 0) -> None:
        """Gives the pane an explicit size; 0 keeps a side. Its window becomes the active one."""
        self.session._backend.call("select-window", session=self.session.name, index=self.window)
        self.session._backend.call("resize-pane", session=self.session.name, pane_id=self.id,
                                   cols=cols, rows=rows)

    def zoom(self) -> bool:
        """Zooms the pane to the whole window, or unzooms; True when now zoomed. Its window
        becomes the active one."""
        self.session._backend.call("select-window", session=self.session.name, index=self.window)
        return bool(self.session._backend.call(
            "toggle-zoom", session=self.session.name, pane_id=self.id).get("zoomed"))

    def kill(self, signal: "str | int | None" = None) -> None:
        """Ends the pane's program and closes the pane (the last one closes the window);
        signal, when given, is sent first."""
        self.session._backend.call("kill-pane", session=self.session.name,
                                   window=self.window, pane_id=self.id, signal=signal)


class Window:
    """One window of a session, addressed by its index."""

    def __init__(self, session: "Session", index: int,
                 data: Optional[Dict[str, Any]] = None) -> None:
        self.session = session
        self.index = index
        self.data = data or {}
        self.name: str = self.data.get("name", "")

    def __repr__(self) -> str:
        return f"<Window {self.session.name}:{self.index} {self.name!r}>"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Window) and (other.session, other.index) == (
            self.session, self.index)

    def __hash__(self) -> int:
        return hash((self.session.name, self.index))

    def panes(self) -> List[Pane]:
        """The window's panes, in creation order."""
        reply = self.session._backend.call("list-panes", session=self.session.name,
                                           window=self.index)
        return [Pane(self.session, self.index, int(p["id"]), p) for p in reply["data"]]

    def pane(self, id: int) -> Pane:
        """The pane of that id."""
        return Pane(self.session, self.index, id)

    def select(self) -> None:
        """Makes this window the session's active one."""
        self.session._backend.call("select-window", session=self.session.name, index=self.index)

    def layout(self, name: str) -> None:
        """Arranges the panes by a preset: even-horizontal, even-vertical, main-horizontal,
        main-vertical or tiled. The window becomes the active one."""
        self.select()
        self.session._backend.call("set-layout", session=self.session.name, layout=name)

    def kill(self) -> None:
        """Closes the window and ends its panes' programs."""
        self.session._backend.call("kill-window", session=self.session.name, window=self.index)


class Session(_PaneActions):
    """A session; its pane methods act on the active pane of its active window.

    As a context manager, a session that the with-statement created is killed when
    the block ends.
    """

    def __init__(self, backend: Any, name: str, created: bool = False) -> None:
        self._backend = backend
        self.name = name
        self.created = created

    @property  # type: ignore[override]  # Pane keeps its session; a Session is its own
    def session(self) -> "Session":  # the pane actions' owner
        return self

    def __repr__(self) -> str:
        return f"<Session {self.name!r}>"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, Session) and other.name == self.name and (
            other._backend is self._backend)

    def __hash__(self) -> int:
        return hash(self.name)

    def __enter__(self) -> "Session":
        return self

    def __exit__(self, *exc: object) -> None:
        if self.created:
            try:
                self.kill()
            except Error:
                pass

    def _target(self) -> Dict[str, Any]:
        return {"session": self.name}

    def exists(self) -> bool:
        """True while the session exists."""
        return bool(self._backend.call("has-session", session=self.name).get("exists"))

    def kill(self) -> None:
        """Ends the session and every program in it."""
        self._backend.call("kill-session", session=self.name)

    def windows(self) -> List[Window]:
        """The session's windows, by index."""
        reply = self._backend.call("list-windows", session=self.name)
        return [Window(self, int(w["index"]), w) for w in reply["data"]]

    def window(self, index: Optional[int] = None) -> Window:
        """The window of that index, or the active one."""
        if index is None:
            for w in self.windows():
                if w.data.get("active"):
                    return w
            raise Error(f"session {self.name!r} has no active window")
        return Window(self, index)

    def new_window(self, name: Optional[str] = None, command: Command = None,
                   select: bool = True, cwd: Optional[str] = None,
                   env: Optional[Mapping[str, str]] = None, ready: bool = True) -> Window:
        """Opens a window running the shell or a command: a shell command line, or a list
        run without a shell; cwd (default: the session's directory) and env entries. With
        ready (the default) a shell's window is returned once it is ready for input."""
        ready = ready and command is None
        reply = self._backend.call("new-window", wait=_READY_WAIT if ready else 0.0,
                                   session=self.name, name=name or self.name, select=select,
                                   ready=1 if ready else None, **_spawn(command, cwd, env))
        return Window(self, int(reply["index"]), {"name": name or self.name})

    def panes(self) -> List[Pane]:
        """The panes of the active window."""
        return self.window().panes()

    def pane(self, id: int, window: Optional[int] = None) -> Pane:
        """The pane of that id in a window (the active one by default)."""
        return Pane(self, self.window(window).index, id)

    def split(self, horizontal: bool = False, command: Command = None,
              start_dir: Optional[str] = None, select: bool = True,
              cwd: Optional[str] = None, env: Optional[Mapping[str, str]] = None,
              ready: bool = True) -> Pane:
        """Splits the active pane (horizontal: the new one below) and returns the new pane.
        With ready (the default) a shell's pane is returned once it is ready for input."""
        ready = ready and command is None
        reply = self._backend.call("split-pane", wait=_READY_WAIT if ready else 0.0,
                                   session=self.name, horizontal=horizontal, select=select,
                                   ready=1 if ready else None,
                                   **_spawn(command, cwd if cwd is not None else start_dir, env))
        return Pane(self, self.window().index, int(reply["pane_id"]))

    def select(self, pane: Pane) -> None:
        """Makes a pane the active one."""
        pane.select()

    def resize(self, cols: int, rows: int) -> None:
        """Gives the session and its windows a new size."""
        self._backend.call("set-size", session=self.name, cols=cols, rows=rows)

    def zoom(self) -> bool:
        """Zooms the active pane to the whole window, or unzooms; True when now zoomed."""
        return bool(self._backend.call("toggle-zoom", session=self.name).get("zoomed"))

    def layout(self, name: str) -> None:
        """Arranges the active window's panes by a preset."""
        self._backend.call("set-layout", session=self.name, layout=name)


class Client:
    """Sessions through one back end: a server, or the library in this process."""

    def __init__(self, backend: Any) -> None:
        self._backend = backend

    def __repr__(self) -> str:
        return f"<dvmux {self._backend!r}>"

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def close(self) -> None:
        """Closes the back end; later calls through this client, its sessions, windows
        and panes raise Error("Client is closed"). Sessions go on running: a server keeps
        them, and the library keeps them until this process ends. Closing twice is fine."""
        close = getattr(self._backend, "close", None)
        if close is not None:
            close()

    @property
    def closed(self) -> bool:
        """True once close() was called."""
        return bool(getattr(self._backend, "closed", False))

    def new_session(self, name: str, cols: int = 80, rows: int = 24,
                    start_dir: Optional[str] = None, emulation: Optional[str] = "xterm",
                    shell_integration: bool = True, reflow: bool = True,
                    ready: bool = True, command: Command = None,
                    cwd: Optional[str] = None,
                    env: Optional[Mapping[str, str]] = None) -> Session:
        """Creates a session running the user's shell, or command (a shell command line,
        or a list run without a shell) in cwd with env entries added; an existing name is
        returned as it is. With ready (the default) it returns once the shell has shown its
        first prompt.

        emulation is "xterm" by default, as for the dvmux program, so a program gets the
        screens a person's terminal gives; "basic" (the library's own default) or None for
        the back end's default. reflow=False: its panes only cut or pad their rows when the
        width changes."""
        existed = self.has_session(name)
        reply = self._backend.call("new-session", session=name, cols=cols, rows=rows,
                                   emulation=emulation,
                                   shell_integration=None if shell_integration else 0,
                                   reflow=None if reflow else 0,
                                   # A program may print nothing: only a shell is waited for.
                                   ready=1 if ready and not existed and command is None
                                   else None,
                                   **_spawn(command, cwd if cwd is not None else start_dir, env,
                                            line_field=None))
        return Session(self._backend, reply.get("name", name), created=not existed)

    def has_session(self, name: str) -> bool:
        """True when a session of that name exists."""
        return bool(self._backend.call("has-session", session=name).get("exists"))

    def session(self, name: str) -> Session:
        """The existing session of that name; Error when there is none."""
        if not self.has_session(name):
            raise Error(f"Session not found: {name!r}")
        return Session(self._backend, name)

    def sessions(self) -> List[Session]:
        """Every session."""
        reply = self._backend.call("list-sessions")
        return [Session(self._backend, s["name"]) for s in reply["data"]]

    def request(self, request: Dict[str, Any]) -> Dict[str, Any]:
        """Sends one raw protocol request ({"cmd": ..., fields}) and returns the reply as a
        dict, an error reply included ({"status": "error", "error": ...})."""
        reply: Dict[str, Any] = self._backend.request(request)
        return reply

    def ping(self) -> bool:
        """True when the back end answers."""
        try:
            return bool(self._backend.call("ping").get("data") == "pong")
        except Error:
            return False
