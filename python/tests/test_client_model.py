"""Closing clients, the focus after a split, captures that start in the history,
bytes from read, and the default profile, through both back ends."""

from __future__ import annotations

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

import dvmux  # noqa: E402
from test_dvmux import LibraryBackendMixin, ServerBackendMixin  # noqa: E402


class Model:
    dvmux: dvmux.Client

    def another_client(self) -> dvmux.Client:
        raise NotImplementedError

    def test_closed_client_refuses_calls(self) -> None:
        with self.another_client() as client:
            session = client.new_session(f"closing-{os.getpid()}")
            self.assertTrue(session.exists())
        self.assertTrue(client.closed)
        for call in (client.sessions, session.exists, lambda: session.pane(0).info(),
                     lambda: client.request({"cmd": "ping"})):
            with self.assertRaises(dvmux.Error) as caught:
                call()
            self.assertEqual(str(caught.exception), "Client is closed")
        client.close()  # twice is fine
        self.assertFalse(client.ping())
        # The session lives on: closing a client ends none.
        self.assertTrue(self.dvmux.session(session.name).exists())
        self.dvmux.session(session.name).kill()

    def test_split_without_select_keeps_the_focus(self) -> None:
        with self.new_session("focus") as s:
            first = s.panes()[0]
            second = s.split(command="sleep 60")
            self.assertEqual(active(s), second.id)
            third = first.split(select=False, command="sleep 60")
            self.assertEqual(active(s), second.id)
            self.assertEqual(len(s.panes()), 3)
            first.split(command="sleep 60")
            self.assertNotIn(active(s), (first.id, second.id, third.id))

    def test_capture_from_the_history_reaches_the_bottom(self) -> None:
        with self.new_session("bottom", rows=10) as s:
            s.send_keys('"seq 1 30; echo END" Enter')
            s.wait_for(regex=r"^END$")
            lines = s.capture(start=-5).splitlines()
            self.assertEqual(len(lines), 15)            # 5 history lines and the screen
            self.assertIn("END", lines)
            self.assertEqual(s.capture(start=-5, end=-1).splitlines(), lines[:5])

    def test_read_bytes_gives_utf8(self) -> None:
        with self.new_session("bytes") as s:
            s.read_bytes()
            s.send_keys('"printf \'\\303\\251t\\303\\251\\n\'" Enter')
            s.wait_for(regex=r"^été$")
            data = b""
            for _ in range(50):
                data += s.read_bytes()
                if "été".encode() in data:
                    break
                s.wait_for(quiet=0.05)
            self.assertIsInstance(data, bytes)
            self.assertIn("été".encode(), data)

    def test_new_session_defaults_to_xterm(self) -> None:
        with self.new_session("profile") as s:
            self.assertEqual(s.info()["emulation"], "xterm")
        with self.new_session("basic", emulation="basic") as s:
            self.assertEqual(s.info()["emulation"], "basic")


def active(session: dvmux.Session) -> int:
    return next(p.id for p in session.panes() if p.data.get("active"))


class ServerModelTests(ServerBackendMixin, Model, unittest.TestCase):
    def another_client(self) -> dvmux.Client:
        return dvmux.connect(self.socket)


class LibraryModelTests(LibraryBackendMixin, Model, unittest.TestCase):
    def another_client(self) -> dvmux.Client:
        return dvmux.Library()


if __name__ == "__main__":
    unittest.main()
