"""The package against real children, through a server the tests start on a
socket of their own and through the library loaded in this process.

DVMUX_BIN names the dvmux program and DVMUX_LIBRARY the library; tests that
need what is missing skip themselves.
"""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import unittest.mock

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))

import dvmux  # noqa: E402

DVMUX_BIN = os.environ.get("DVMUX_BIN", "")
HAVE_LIBRARY = bool(os.environ.get("DVMUX_LIBRARY"))


def private_home() -> str:
    """A HOME with a plain bash setup, so the user's own files never matter."""
    home = tempfile.mkdtemp(prefix="dvmux-py-")
    with open(os.path.join(home, ".bashrc"), "w") as f:
        f.write("PS1='py$ '\nHISTFILE=/dev/null\n")
    return home


class Backend:
    """Mixed into a test case: self.dvmux is a Client of one back end."""

    dvmux: dvmux.Client
    home: str

    def new_session(self, name: str, **kw) -> dvmux.Session:
        return self.dvmux.new_session(f"{name}-{os.getpid()}", **kw)


class ServerBackendMixin(Backend):
    @classmethod
    def setUpClass(cls) -> None:
        if not DVMUX_BIN:
            raise unittest.SkipTest("DVMUX_BIN is not set")
        cls.home = private_home()
        cls.socket = os.path.join(cls.home, "server.sock")
        env = dict(os.environ, HOME=cls.home, SHELL="/bin/bash")
        cls.server = subprocess.Popen([DVMUX_BIN, "serve", "--daemon", cls.socket], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        cls.dvmux = dvmux.connect(cls.socket)
        deadline = time.monotonic() + 10
        while not cls.dvmux.ping():
            if time.monotonic() > deadline or cls.server.poll() is not None:
                raise RuntimeError("dvmux serve did not start")
            time.sleep(0.01)

    @classmethod
    def tearDownClass(cls) -> None:
        cls.server.terminate()
        cls.server.wait(10)
        shutil.rmtree(cls.home, ignore_errors=True)


class LibraryBackendMixin(Backend):
    @classmethod
    def setUpClass(cls) -> None:
        if not HAVE_LIBRARY:
            raise unittest.SkipTest("DVMUX_LIBRARY is not set")
        cls.home = private_home()
        os.environ["HOME"] = cls.home
        os.environ["SHELL"] = "/bin/bash"
        # The library's default daemon gets a socket name no other test uses.
        os.environ["USER"] = f"dvmuxpy{os.getpid()}"
        cls.dvmux = dvmux.Library()

    @classmethod
    def tearDownClass(cls) -> None:
        for s in cls.dvmux.sessions():
            s.kill()
        shutil.rmtree(cls.home, ignore_errors=True)


class Behaviour:
    """The same tests for both back ends."""

    def test_type_wait_and_read_the_screen(self) -> None:
        with self.new_session("screen") as s:
            self.assertTrue(s.created)
            s.send_keys('"echo $((6*7))" Enter')
            found = s.wait_for(regex=r"^42$", timeout=10)
            self.assertEqual(found.condition, "regex")
            self.assertIn("42", s.capture())
            self.assertIn(s.name, [x.name for x in self.dvmux.sessions()])
        self.assertFalse(self.dvmux.has_session(s.name))

    def test_unknown_key_names_are_refused_unless_not_strict(self) -> None:
        with self.new_session("strict") as s:
            with self.assertRaises(dvmux.Error) as caught:
                s.send_keys('"echo typed" Enterr')
            self.assertIn("Unknown key name 'Enterr'", str(caught.exception))
            s.send_keys('"echo not-strict-" Enterr Enter', strict=False)
            s.wait_for(regex=r"^not-strict-Enterr$", timeout=10)
            self.assertNotIn("echo typed", s.capture())

    def test_long_lines_rewrap_unless_reflow_is_off(self) -> None:
        # Without reflow the first row is cut to 20 columns and the second keeps its 20.
        for reflow, kept in ((True, 60), (False, 40)):
            with self.new_session(f"reflow{int(reflow)}", cols=40, rows=10, emulation="xterm",
                                  reflow=reflow) as s:
                s.send_keys('"printf %60s | tr \' \' A; echo" Enter')  # 60 A on 40 columns
                s.wait_for(regex=r"^A{20}$", timeout=10)
                s.resize(20, 10)
                rows = [r for r in s.capture().split("\n") if r and set(r) == {"A"}]
                self.assertEqual(sum(len(r) for r in rows), kept, rows)

    def test_existing_name_is_returned_and_kept(self) -> None:
        with self.new_session("twice") as first:
            again = self.dvmux.new_session(first.name)
            self.assertFalse(again.created)
            with again:
                pass
            self.assertTrue(first.exists())

    def test_wait_timeout_raises(self) -> None:
        with self.new_session("timeout") as s:
            started = time.monotonic()
            with self.assertRaises(dvmux.Timeout):
                s.wait_for(text="never shown", timeout=0.2)
            self.assertLess(time.monotonic() - started, 5)

    def test_errors_carry_the_message(self) -> None:
        with self.assertRaises(dvmux.Error) as caught:
            self.dvmux.session("no-such-session")
        self.assertIn("not found", str(caught.exception))
        with self.new_session("errors") as s:
            with self.assertRaises(dvmux.Error) as caught:
                s.wait_for(regex="(unclosed", timeout=1)
            self.assertIn("regex", str(caught.exception).lower())

    def test_run_returns_output_and_status(self) -> None:
        with self.new_session("run") as s:
            result = s.run("printf 'one\\ntwo\\n'", timeout=10)
            self.assertEqual(result.output, "one\ntwo")
            self.assertEqual(result.status, 0)
            self.assertGreaterEqual(result.duration, 0)
            self.assertEqual(s.run("(exit 3)", timeout=10).status, 3)

    def test_run_timeout_raises_with_the_output_so_far(self) -> None:
        with self.new_session("runtimeout") as s:
            s.run("true", timeout=10)  # the shell is up: only the command can run out
            with self.assertRaises(dvmux.Timeout) as caught:
                s.run("echo started; sleep 30", timeout=0.5)
            result = caught.exception.result
            self.assertEqual(result.status, -1)
            self.assertEqual(result.output, "started")
            s.send_keys("C-c")
            self.assertEqual(s.run("echo after", timeout=10).output, "after")

    def test_run_whose_shell_ends_reports_its_status(self) -> None:
        with self.new_session("runexit") as s:
            with self.assertRaises(dvmux.Error) as caught:
                s.run("exit 5", timeout=10)
            self.assertIn("exited", str(caught.exception))
            self.assertEqual(caught.exception.exit_status, 5)
            self.assertEqual(caught.exception.exit_code, 5)
            self.assertIsNone(caught.exception.signal)
            with self.assertRaises(dvmux.Error) as caught:
                s.run("true\nfalse", timeout=10)
            self.assertIsNone(caught.exception.exit_status)

    def test_python_repl(self) -> None:
        with self.new_session("repl") as s:
            window = s.new_window("py", command="python3 -q")
            pane = window.panes()[0]
            pane.wait_for(text=">>>", timeout=10)
            pane.write("6 * 7\r")
            pane.wait_for(regex=r"^42$", timeout=10)
            self.assertIn("42", pane.capture())

    @unittest.skipUnless(shutil.which("vim"), "vim is not installed")
    def test_vim_screen(self) -> None:
        with self.new_session("vim", cols=60, rows=10) as s:
            s.send_keys('"vim -u NONE -N -i NONE" Enter')
            s.wait_for(regex=r"^~\s*$", timeout=10)
            s.send_keys('i "hello from dvmux" Escape')
            s.wait_for(text="hello from dvmux", timeout=10)
            s.send_keys('":q!" Enter')
            s.wait_for(text="py$", timeout=10)

    def test_panes_split_select_resize_zoom_layout_kill(self) -> None:
        with self.new_session("panes", cols=100, rows=30) as s:
            first = s.panes()[0]
            second = s.split(horizontal=False)
            self.assertEqual(len(s.panes()), 2)
            self.assertEqual(s.window().data.get("panes", 2), 2)
            first.select()
            first.send_keys('"echo in-first" Enter')
            first.wait_for(text="in-first", timeout=10)
            self.assertNotIn("in-first", second.capture())
            self.assertTrue(second.zoom())
            self.assertFalse(second.zoom())
            s.layout("even-horizontal")
            second.kill()
            self.assertEqual([p.id for p in s.panes()], [first.id])

    def test_new_windows_and_panes_show_their_prompt_at_once(self) -> None:
        with self.new_session("ready") as s:
            window = s.new_window("shell")
            self.assertIn("py$", window.panes()[0].capture())
            pane = s.split()
            self.assertIn("py$", pane.capture())

    def test_exited_pane_reports_its_status(self) -> None:
        with self.new_session("exit") as s:
            window = s.new_window("ends", command="sleep 0.2; exit 3", select=False)
            pane = window.panes()[0]
            result = pane.wait_for(exit=True, timeout=10)
            self.assertEqual(result.condition, "exit")
            self.assertEqual(result.exit_status, 3)
            self.assertEqual(result.exit_code, 3)
            self.assertIsNone(result.signal)
            self.assertFalse(pane.info()["running"])
            self.assertEqual(pane.info()["exit_code"], 3)
            with self.assertRaises(dvmux.Error) as caught:
                pane.write("x")
            self.assertIn("exited", str(caught.exception))


    def test_expect_keeps_the_output_offset_as_pexpect_does(self) -> None:
        with self.new_session("expect") as s:
            window = s.new_window("py", command="python3 -q")
            pane = window.panes()[0]
            pane.expect(">>> ", timeout=10)
            for i in range(20):
                pane.write(f"{i} * 2\r")
                found = pane.expect([r"never", r"^(\d+)\r?$"], timeout=10)
                self.assertEqual(found.index, 1)
                self.assertEqual(found.text, str(i * 2))
                prompt = pane.expect(">>> ", timeout=10)
                self.assertEqual(prompt.before, "\n")
            with self.assertRaises(dvmux.Timeout):
                pane.expect(">>> ", timeout=0.2)  # the old prompt is never matched again

    def test_wait_after_a_version_sees_new_rows_only(self) -> None:
        with self.new_session("after") as s:
            s.send_keys('"echo READY42" Enter')
            seen = s.wait_for(regex=r"^READY42$", timeout=10)
            with self.assertRaises(dvmux.Timeout):
                s.wait_for(regex=r"^READY42$", after=seen.version, timeout=0.2)
            s.send_keys('"sleep 0.2; echo READY42" Enter')
            fresh = s.wait_for(regex=r"^READY42$", after=seen.version, timeout=10)
            self.assertGreater(fresh.line, seen.line)

    def test_run_result_fields(self) -> None:
        with self.new_session("runfields") as s:
            result = s.run("clear; printf 'a\\tb\\n'", timeout=10)
            self.assertEqual(result.output, "a\tb")
            self.assertEqual(result.exit_code, 0)
            self.assertIsNone(result.signal)
            self.assertFalse(result.truncated)
            # The shell's 130 may be SIGINT or exit 130: it is the code, never a guess.
            interrupted = s.run("sh -c 'kill -INT $$'", timeout=10)
            self.assertEqual((interrupted.status, interrupted.exit_code, interrupted.signal),
                             (130, 130, None))
            last = s.commands(max=1)[0]
            self.assertEqual((last["exit_code"], last["signal"]), (130, None))


class Arguments:
    """What the protocol cannot carry is refused with dvmux.Error, alike on both back ends."""

    dvmux: dvmux.Client

    def test_arguments_out_of_range_or_of_the_wrong_kind_are_refused(self) -> None:
        with self.new_session("args") as s:
            cases = [
                (lambda: s.wait_for(text="never", timeout=4294967.297),
                 "out of range (-2147483648..2147483647)"),
                (lambda: s.wait_for(text="never", timeout=1e10), "out of range"),
                (lambda: s.resize(2 ** 32 + 80, 24), "Field 'cols' is out of range"),
                (lambda: s.pane(0).resize(cols=-2 ** 31 - 1), "Field 'cols' is out of range"),
                (lambda: s.send_keys(123), "Field 'keys' must be a string"),
                (lambda: s.search(["x"]), "Field 'regex' must be a string"),
                (lambda: self.dvmux.new_session("a\0b"), "must not hold U+0000"),
                (lambda: self.dvmux.new_session("n" * 300), "too long (at most 63 bytes)"),
                (lambda: self.dvmux.request({1: "ping", "cmd": "ping"}),
                 "Field names must be strings"),
                (lambda: s.write("\udcff"), "not UTF-8"),
                (lambda: s.write(12), "must be str or bytes"),
            ]
            for call, message in cases:
                with self.assertRaises(dvmux.Error) as caught:
                    call()
                self.assertIn(message, str(caught.exception))
                self.assertNotIsInstance(caught.exception, OverflowError)
            self.assertFalse(self.dvmux.has_session("n" * 63))
            # A NUL in the data is written with the rest, never ends it.
            reply = self.dvmux.request({"cmd": "write", "session": s.name, "data": "abc\0def"})
            self.assertEqual(reply["written"], 7)
            self.assertEqual(self.dvmux.request({"cmd": "nope"})["error"],
                             "Session not found")


class ServerTests(ServerBackendMixin, Behaviour, Arguments, unittest.TestCase):
    def test_daemon_names_become_socket_paths_as_in_the_library(self) -> None:
        with unittest.mock.patch.dict(os.environ, {"USER": "pyuser"}):
            self.assertEqual(dvmux.endpoint(), "/tmp/dvmux-pyuser-daemon.sock")
            self.assertEqual(dvmux.endpoint("ci"), "/tmp/dvmux-pyuser-ci.sock")
            self.assertEqual(dvmux.endpoint("/run/x.sock"), "/run/x.sock")
            with self.assertRaises(dvmux.Error):
                dvmux.connect("a/b")
        with unittest.mock.patch.dict(os.environ, {"USER": "../x"}):
            with self.assertRaises(dvmux.Error):
                dvmux.endpoint()


    def test_a_server_of_another_user_is_refused_for_requests_and_subscriptions(self) -> None:
        with self.new_session("peer", command="read x") as s:
            pane = s.window(0).pane(0)
            with unittest.mock.patch("os.geteuid", return_value=os.geteuid() + 1):
                for call in (lambda: s.exists(), lambda: pane.subscribe()):
                    with self.assertRaises(dvmux.Error) as caught:
                        call()
                    self.assertIn("runs as another user", str(caught.exception))

    def test_dvmux_daemon_picks_the_server_when_none_is_named(self) -> None:
        with unittest.mock.patch.dict(os.environ, {"DVMUX_DAEMON": self.socket}):
            self.assertTrue(dvmux.connect().ping())
        with unittest.mock.patch.dict(os.environ, {"DVMUX_DAEMON": self.socket + ".none"}):
            self.assertFalse(dvmux.connect().ping())


class FrontEndTests(ServerBackendMixin, unittest.TestCase):
    """What front ends use, through a server: programs without a shell, signals, binary
    input, mouse events, streams and recordings."""

    def test_command_list_cwd_and_env_reach_the_program(self) -> None:
        with self.new_session("spawn", command=["sh", "-c", "read x"], cwd="/tmp",
                              env={"DV_PY": "a b"}) as s:
            w = s.new_window(command=["sh", "-c", 'echo "[$DV_PY][$(pwd)]"; read x'],
                             env={"DV_PY": "a b"})
            pane = w.pane(0)
            pane.wait_for(text="[a b][/tmp]", timeout=10)
            with self.assertRaises(dvmux.Error) as caught:
                s.new_window(command=["dvmux-no-such-program"])
            self.assertIn("No such file", str(caught.exception))

    def test_signal_kill_and_binary_input(self) -> None:
        with self.new_session("signal", command="read x") as s:
            pane = s.new_window(command=["od", "-An", "-tx1"]).pane(0)
            pane.write(b"a\x00\xff\n\x04")
            pane.wait_for(text="61 00 ff 0a", timeout=10)
            sleeper = s.new_window(command=["sh", "-c", "trap 'echo got-int' INT; echo ready; "
                                            "while :; do sleep 0.05; done"]).pane(0)
            sleeper.wait_for(text="ready", timeout=10)
            sleeper.signal("INT")
            sleeper.wait_for(text="got-int", timeout=10)
            sleeper.signal("TERM")
            ended = sleeper.wait_for(exit=True, timeout=10)
            self.assertEqual(ended.exit_status, 143)
            self.assertIsNone(ended.exit_code)
            self.assertEqual(ended.signal, "TERM")
            self.assertEqual(sleeper.info()["signal"], "TERM")
            pane.kill(signal="KILL")

    def test_stream_gets_every_byte_and_subscribe_tells_the_exit(self) -> None:
        with self.new_session("stream", command="read x") as s:
            pane = s.new_window(command=["sh", "-c", "stty -echo; echo ready; read x; "
                                         "seq 1 20000"]).pane(0)
            pane.wait_for(text="ready", timeout=10)
            chunks = pane.stream()
            updates = pane.subscribe()
            self.assertEqual(next(updates)["event"], "update")
            pane.write("\n")
            data = b"".join(chunks).replace(b"\r\n", b"\n")
            self.assertEqual(data, "".join(f"{i}\n" for i in range(1, 20001)).encode())
            for event in updates:
                if event.get("event") == "exit":
                    self.assertEqual(event["exit_status"], 0)
                    break

    def test_click_scroll_and_record(self) -> None:
        with self.new_session("mouse", command="read x") as s:
            # The mode is set once the terminal is raw, so the clicks wait for nothing.
            pane = s.new_window(command=["sh", "-c", "stty -echo raw; "
                                         "printf '\\033[?1000;1006h'; head -c 28 | od -An -c"]).pane(0)
            deadline = time.monotonic() + 10
            while pane.info()["mouse"]["tracking"] != "normal" and time.monotonic() < deadline:
                time.sleep(0.01)
            cast = os.path.join(self.home, "mouse.cast")
            pane.record(cast)
            pane.click(2, 1)
            pane.scroll(-1)
            pane.wait_for(exit=True, timeout=10)
            pane.record(None)
            screen = pane.capture()
            self.assertIn("<   0   ;   3   ;   2   M", screen)
            self.assertIn("<   6   4   ;   1   ;   1   M", screen)
            with open(cast) as f:
                lines = [json.loads(line) for line in f]
            self.assertEqual(lines[0]["version"], 2)
            self.assertTrue(all(line[1] == "o" for line in lines[1:]))
            with self.assertRaises(dvmux.Error) as caught:
                s.window(0).pane(0).click(0, 0)  # it takes no mouse input
            self.assertIn("mouse", str(caught.exception))


class LibraryTests(LibraryBackendMixin, Behaviour, Arguments, unittest.TestCase):
    def test_threads_sharing_one_library_keep_their_results(self) -> None:
        sessions = [self.new_session(f"thread{i}") for i in range(2)]
        for i, s in enumerate(sessions):
            s.send_keys(f'"echo marker-{i}-$((1000+{i}))" Enter')
            s.wait_for(text=f"marker-{i}-{1000 + i}", timeout=10)
        mixed = []

        def capture_many(i: int) -> None:
            for _ in range(300):
                text = sessions[i].capture()
                if f"marker-{1 - i}-" in text:
                    mixed.append(text)

        threads = [threading.Thread(target=capture_many, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for s in sessions:
            s.kill()
        self.assertEqual(mixed, [])


if __name__ == "__main__":
    unittest.main()
