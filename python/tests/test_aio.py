"""dvmux.aio against a real server and the library: the same object model as
coroutines, waits pending side by side without blocking the loop."""

from __future__ import annotations

import asyncio
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
sys.path.insert(0, os.path.dirname(__file__))

import dvmux  # noqa: E402
import dvmux.aio  # noqa: E402
from test_dvmux import LibraryBackendMixin, ServerBackendMixin  # noqa: E402


class AioCases:
    dvmux: dvmux.Client

    def aclient(self) -> dvmux.aio.AsyncClient:
        return dvmux.aio.AsyncClient(self.dvmux)

    def test_session_wait_and_run_as_coroutines(self) -> None:
        async def main() -> None:
            client = self.aclient()
            name = f"aio-{os.getpid()}-{type(self).__name__}"
            async with await client.new_session(name) as s:
                self.assertIsInstance(s, dvmux.aio.AsyncSession)
                await s.send_keys('"echo $((6 * 7))" Enter')
                seen = await s.wait_for(regex="^42$", timeout=10)
                self.assertEqual(seen.condition, "regex")
                result = await s.run("echo from-run")
                self.assertIn("from-run", result.output)
                panes = await s.panes()
                self.assertTrue(all(isinstance(p, dvmux.aio.AsyncPane) for p in panes))
            self.assertFalse(await client.has_session(name))
        asyncio.run(main())

    def test_waits_are_pending_together(self) -> None:
        async def main() -> None:
            client = self.aclient()
            names = [f"aio-many-{os.getpid()}-{i}" for i in range(4)]
            sessions = [await client.new_session(n) for n in names]
            try:
                waits = [asyncio.ensure_future(s.wait_for(text=f"done-{i}", timeout=20))
                         for i, s in enumerate(sessions)]
                # The loop keeps running while every wait is pending.
                ticks = 0
                deadline = time.monotonic() + 5
                while ticks < 5 and time.monotonic() < deadline:
                    await asyncio.sleep(0.01)
                    ticks += 1
                self.assertEqual(ticks, 5)
                self.assertFalse(any(w.done() for w in waits))
                for i, s in reversed(list(enumerate(sessions))):
                    await s.send_keys(f'"echo done-$(({i}))" Enter')
                results = await asyncio.gather(*waits)
                self.assertEqual([r.condition for r in results], ["text"] * 4)
            finally:
                for s in sessions:
                    await s.kill()
        asyncio.run(main())


class ServerAio(ServerBackendMixin, AioCases, unittest.TestCase):
    pass


class LibraryAio(LibraryBackendMixin, AioCases, unittest.TestCase):
    pass


if __name__ == "__main__":
    unittest.main()
