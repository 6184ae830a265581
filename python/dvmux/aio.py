"""dvmux's object model as coroutines, for asyncio programs.

    import asyncio, dvmux.aio

    async def main() -> None:
        client = dvmux.aio.connect()
        async with await client.new_session("demo") as s:
            await s.send_keys('"python3" Enter')
            await s.wait_for(text=">>>", timeout=5)
            print((await s.run("echo hi")).output)

    asyncio.run(main())

Every method of Client, Session, Window and Pane is here a coroutine with the same
arguments and results (sessions, windows and panes come back in their async form).
Methods that yield a stream (subscribe, stream) give async iterators. The calls run
on asyncio's default thread pool, so many waits may be pending at once without
blocking the event loop; a cancelled call stops being awaited, while the request it
made ends at its own timeout.
"""

import asyncio
import functools
from typing import Any, AsyncIterator, Callable, Iterator, Optional, cast

from . import _objects
from . import connect as _connect_sync
from . import Library as _library_sync

__all__ = ["connect", "Library", "AsyncClient", "AsyncSession", "AsyncWindow", "AsyncPane"]

# The methods whose result is an iterator of updates or bytes.
_STREAMING = frozenset({"subscribe", "stream"})


def _wrap(value: Any) -> Any:
    """The async form of a result: objects of the model wrapped, lists item by item."""
    if isinstance(value, _objects.Pane):
        return AsyncPane(value)
    if isinstance(value, _objects.Window):
        return AsyncWindow(value)
    if isinstance(value, _objects.Session):
        return AsyncSession(value)
    if isinstance(value, _objects.Client):
        return AsyncClient(value)
    if isinstance(value, list):
        return [_wrap(item) for item in value]
    return value


_DONE = object()


def _next_or_done(iterator: Iterator[Any]) -> Any:
    try:
        return next(iterator)
    except StopIteration:
        return _DONE


async def _iterate(start: Callable[[], Iterator[Any]]) -> AsyncIterator[Any]:
    iterator = await asyncio.to_thread(start)
    try:
        while True:
            item = await asyncio.to_thread(_next_or_done, iterator)
            if item is _DONE:
                return
            yield _wrap(item)
    finally:
        close = getattr(iterator, "close", None)
        if close is not None:
            await asyncio.to_thread(close)


class _Async:
    """Forwards to a synchronous object of the model, each call as a coroutine."""

    def __init__(self, sync: Any) -> None:
        self._sync = sync

    @property
    def sync(self) -> Any:
        """The synchronous object this one drives."""
        return self._sync

    def __repr__(self) -> str:
        return f"<async {self._sync!r}>"

    def __eq__(self, other: object) -> bool:
        return isinstance(other, _Async) and self._sync == other._sync

    def __hash__(self) -> int:
        return hash(self._sync)

    def __getattr__(self, name: str) -> Any:
        attr = getattr(self._sync, name)
        if not callable(attr):
            return _wrap(attr)
        if name in _STREAMING:
            @functools.wraps(attr)
            def streaming(*args: Any, **kwargs: Any) -> AsyncIterator[Any]:
                return _iterate(lambda: cast(Iterator[Any], attr(*args, **kwargs)))
            return streaming

        @functools.wraps(attr)
        async def call(*args: Any, **kwargs: Any) -> Any:
            args = tuple(a.sync if isinstance(a, _Async) else a for a in args)
            return _wrap(await asyncio.to_thread(attr, *args, **kwargs))
        return call

    async def __aenter__(self) -> Any:
        await asyncio.to_thread(self._sync.__enter__)
        return self

    async def __aexit__(self, *exc: object) -> None:
        await asyncio.to_thread(self._sync.__exit__, *exc)


class AsyncClient(_Async):
    """Client as coroutines."""


class AsyncSession(_Async):
    """Session as coroutines; `async with` kills a session it created."""


class AsyncWindow(_Async):
    """Window as coroutines."""


class AsyncPane(_Async):
    """Pane as coroutines."""


def connect(daemon: Optional[str] = None) -> AsyncClient:
    """dvmux.connect() as coroutines."""
    return AsyncClient(_connect_sync(daemon))


def Library(path: Optional[str] = None) -> AsyncClient:  # noqa: N802 - reads as a class
    """dvmux.Library() as coroutines."""
    return AsyncClient(_library_sync(path))
