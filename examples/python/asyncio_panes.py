#!/usr/bin/env python3
"""asyncio with dvmux.aio: two panes work at once, each awaited, while the event
loop stays free.

    DVMUX_DAEMON=... python3 examples/python/asyncio_panes.py
"""

import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "python"))
import dvmux.aio  # noqa: E402


async def count(pane: dvmux.aio.AsyncPane, upto: int) -> str:
    await pane.send_keys(f'"seq {upto} | tail -1" Enter')
    found = await pane.wait_for(regex=rf"^{upto}$", timeout=10)
    return str(found.text)


async def main() -> int:
    client = dvmux.aio.connect()
    async with client, await client.new_session(f"aio-{os.getpid()}") as s:
        left = (await s.panes())[0]
        right = await s.split(select=False)             # a second shell
        ticker = asyncio.create_task(asyncio.sleep(0.01))   # the loop is not blocked
        results = await asyncio.gather(count(left, 1000),
                                       right.run("seq 2000 | tail -1"))
        await ticker
        print(results[0], results[1].output)
    if results[0] != "1000" or results[1].output != "2000":
        print(f"unexpected results: {results}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(asyncio.run(main()))
