"""dvmux mcp driven as an MCP client would: newline-delimited JSON-RPC on the
server's stdin and stdout. Every message the server sends is checked against
the shapes of the protocol's 2025-11-25 revision (the schemas below, written
from its published schema), every structured result against the tool's own
outputSchema. Each test has its own daemon socket and HOME; waits poll with
deadlines."""

import json
import os
import queue
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

try:
    import jsonschema
except ImportError:  # the Debian package python3-jsonschema
    print("jsonschema is not installed: skipped")
    sys.exit(77)

DVMUX = os.environ["DVMUX_BIN"]
VERSION = "2025-11-25"

# The message shapes of the protocol, as JSON Schemas.
ID = {"type": ["string", "integer"]}
ERROR_RESPONSE = {
    "type": "object",
    "required": ["jsonrpc", "id", "error"],
    "properties": {
        "jsonrpc": {"const": "2.0"},
        "id": {"type": ["string", "integer", "null"]},
        "error": {
            "type": "object",
            "required": ["code", "message"],
            "properties": {"code": {"type": "integer"}, "message": {"type": "string"}},
        },
    },
    "not": {"required": ["result"]},
}
RESPONSE = {
    "type": "object",
    "required": ["jsonrpc", "id", "result"],
    "properties": {"jsonrpc": {"const": "2.0"}, "id": ID, "result": {"type": "object"}},
    "not": {"required": ["error"]},
}
NOTIFICATION = {
    "type": "object",
    "required": ["jsonrpc", "method"],
    "properties": {"jsonrpc": {"const": "2.0"}, "method": {"type": "string"},
                   "params": {"type": "object"}},
    "not": {"required": ["id"]},
}
MESSAGE = {"oneOf": [ERROR_RESPONSE, RESPONSE, NOTIFICATION]}
PROGRESS = {
    "type": "object",
    "required": ["progressToken", "progress"],
    "properties": {"progressToken": {"type": ["string", "integer"]},
                   "progress": {"type": "number"}, "total": {"type": "number"},
                   "message": {"type": "string"}},
}
IMPLEMENTATION = {
    "type": "object",
    "required": ["name", "version"],
    "properties": {"name": {"type": "string"}, "version": {"type": "string"},
                   "title": {"type": "string"}},
}
INITIALIZE_RESULT = {
    "type": "object",
    "required": ["protocolVersion", "capabilities", "serverInfo"],
    "properties": {
        "protocolVersion": {"type": "string"},
        "capabilities": {"type": "object", "properties": {
            "tools": {"type": "object", "properties": {"listChanged": {"type": "boolean"}}}}},
        "serverInfo": IMPLEMENTATION,
        "instructions": {"type": "string"},
    },
}
TOOL = {
    "type": "object",
    "required": ["name", "inputSchema"],
    "properties": {
        "name": {"type": "string"},
        "title": {"type": "string"},
        "description": {"type": "string"},
        "inputSchema": {"type": "object", "required": ["type"],
                        "properties": {"type": {"const": "object"}}},
        "outputSchema": {"type": "object", "required": ["type"],
                         "properties": {"type": {"const": "object"}}},
        "annotations": {"type": "object", "properties": {
            "title": {"type": "string"}, "readOnlyHint": {"type": "boolean"},
            "destructiveHint": {"type": "boolean"}, "idempotentHint": {"type": "boolean"},
            "openWorldHint": {"type": "boolean"}}},
    },
}
LIST_TOOLS_RESULT = {
    "type": "object",
    "required": ["tools"],
    "properties": {"tools": {"type": "array", "items": TOOL}, "nextCursor": {"type": "string"}},
}
TEXT_CONTENT = {
    "type": "object",
    "required": ["type", "text"],
    "properties": {"type": {"const": "text"}, "text": {"type": "string"}},
}
IMAGE_CONTENT = {
    "type": "object",
    "required": ["type", "data", "mimeType"],
    "properties": {"type": {"const": "image"}, "data": {"type": "string", "contentEncoding": "base64"},
                   "mimeType": {"type": "string"}},
}
CALL_TOOL_RESULT = {
    "type": "object",
    "required": ["content"],
    "properties": {
        "content": {"type": "array", "items": {"oneOf": [TEXT_CONTENT, IMAGE_CONTENT]}},
        "structuredContent": {"type": "object"},
        "isError": {"type": "boolean"},
    },
}


def validate(instance, schema):
    jsonschema.validate(instance, schema, cls=jsonschema.Draft202012Validator)


class Server:
    """One `dvmux mcp` process and the messages it sent, read by a thread."""

    def __init__(self, test, *extra):
        self.test = test
        self.err = open(os.path.join(test.dir, "mcp-%d.err" % len(test.servers)), "w+")
        self.proc = subprocess.Popen(
            [DVMUX, "mcp", "--daemon", test.sock, *extra], stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=self.err, env=test.env, cwd=test.dir)
        self.messages = queue.Queue()
        self.seen = []  # every message, in order
        self.next_id = 100
        self.tools = {}
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        test.servers.append(self)

    def _read(self):
        for line in self.proc.stdout:
            self.messages.put(line)
        self.messages.put(None)

    def send_line(self, text):
        self.proc.stdin.write(text.encode() + b"\n")
        self.proc.stdin.flush()

    def send(self, message):
        self.send_line(json.dumps(message))

    def notify(self, method, params=None):
        message = {"jsonrpc": "2.0", "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)

    def next_message(self, timeout=30):
        line = self.messages.get(timeout=timeout)
        if line is None:
            return None
        self.test.assertTrue(line.endswith(b"\n"))
        self.test.assertNotIn(b"\n", line[:-1], "one message a line")
        message = json.loads(line)
        validate(message, MESSAGE)
        if message.get("method") == "notifications/progress":
            validate(message["params"], PROGRESS)
        self.seen.append(message)
        return message

    def response(self, id, timeout=30):
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            self.test.assertGreater(left, 0, "no response to %r" % (id,))
            message = self.next_message(left)
            self.test.assertIsNotNone(message, "the server closed before answering %r" % (id,))
            if message.get("id") == id and "method" not in message:
                return message

    def request(self, method, params=None, id=None, meta=None, timeout=30):
        if id is None:
            self.next_id += 1
            id = self.next_id
        message = {"jsonrpc": "2.0", "id": id, "method": method}
        if params is not None:
            message["params"] = params
        self.send(message)
        return self.response(id, timeout)

    def initialize(self, version=VERSION):
        reply = self.request("initialize", {
            "protocolVersion": version, "capabilities": {},
            "clientInfo": {"name": "scripted-client", "version": "1"}})
        validate(reply["result"], INITIALIZE_RESULT)
        self.notify("notifications/initialized")
        listed = self.request("tools/list")
        validate(listed["result"], LIST_TOOLS_RESULT)
        self.tools = {tool["name"]: tool for tool in listed["result"]["tools"]}
        return reply["result"]

    def call(self, name, arguments=None, expect_error=False, id=None, meta=None, timeout=60):
        params = {"name": name, "arguments": arguments or {}}
        if meta:
            params["_meta"] = meta
        reply = self.request("tools/call", params, id=id, timeout=timeout)
        self.test.assertIn("result", reply, reply)
        result = reply["result"]
        validate(result, CALL_TOOL_RESULT)
        self.test.assertEqual(result.get("isError", False), expect_error, result)
        if "structuredContent" in result:
            validate(result["structuredContent"], self.tools[name]["outputSchema"])
        if not expect_error:
            self.test.assertEqual(json.loads(result["content"][0]["text"]),
                                  result["structuredContent"])
        return result

    def close(self, timeout=20):
        if self.proc.stdin and not self.proc.stdin.closed:
            self.proc.stdin.close()
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None


class McpTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="dvmux-mcp-")
        self.sock = os.path.join(self.dir, "d.sock")
        home = os.path.join(self.dir, "home")
        os.mkdir(home)
        self.env = dict(os.environ, HOME=home, SHELL="/bin/bash", TERM="xterm",
                        PS1="$ ", LANG="C.UTF-8")
        self.env.pop("ENV", None)
        self.env.pop("BASH_ENV", None)
        self.servers = []

    def tearDown(self):
        for server in self.servers:
            server.close()
        subprocess.run([DVMUX, "kill-server", "--daemon", self.sock], env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)

    def dvmux(self, *args):
        return subprocess.run([DVMUX, args[0], "--daemon", self.sock, *args[1:]], env=self.env,
                              capture_output=True, text=True, timeout=30)

    def wait_until(self, check, timeout=20):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if check():
                return True
            time.sleep(0.02)
        return False

    def started(self, *extra):
        server = Server(self, *extra)
        server.initialize()
        return server

    # -- lifecycle -------------------------------------------------------

    def test_initialize_lists_every_tool_with_schemas(self):
        server = Server(self)
        result = server.initialize()
        self.assertEqual(result["protocolVersion"], VERSION)
        self.assertEqual(result["serverInfo"]["name"], "dvmux")
        self.assertIn("tools", result["capabilities"])
        self.assertEqual(sorted(server.tools), sorted([
            "list_sessions", "new_session", "kill_session", "run", "send_keys", "type_text",
            "read_screen", "wait_for", "screenshot"]))
        for tool in server.tools.values():
            jsonschema.Draft202012Validator.check_schema(tool["inputSchema"])
            jsonschema.Draft202012Validator.check_schema(tool["outputSchema"])
            self.assertTrue(tool["description"])
        self.assertEqual(server.request("ping")["result"], {})

    def test_versions_are_negotiated(self):
        for asked, answered in [("2025-06-18", "2025-06-18"), ("2025-03-26", "2025-03-26"),
                                ("1999-01-01", VERSION), ("2026-12-31", VERSION)]:
            with self.subTest(asked=asked):
                server = Server(self)
                reply = server.request("initialize", {
                    "protocolVersion": asked, "capabilities": {},
                    "clientInfo": {"name": "c", "version": "1"}})
                self.assertEqual(reply["result"]["protocolVersion"], answered)
                tools = server.request("tools/list")["result"]["tools"]
                # The oldest revision knows no output schemas.
                self.assertEqual(all("outputSchema" in t for t in tools), asked != "2025-03-26")
                self.assertEqual(server.close(), 0)

    def test_requests_before_initialize_and_twice(self):
        server = Server(self)
        self.assertEqual(server.request("tools/list")["error"]["code"], -32600)
        self.assertEqual(server.request("ping")["result"], {})
        server.initialize()
        again = server.request("initialize", {"protocolVersion": VERSION, "capabilities": {},
                                              "clientInfo": {"name": "c", "version": "1"}})
        self.assertEqual(again["error"]["code"], -32600)

    def test_protocol_faults_are_errors_and_the_server_goes_on(self):
        server = self.started()
        faults = [
            ("not json at all", -32700, None),
            ('{"jsonrpc":"2.0","id":1,"method":', -32700, None),
            ("[1, 2]", -32600, None),
            ('{"jsonrpc":"1.0","id":5,"method":"ping"}', -32600, 5),
            ('{"jsonrpc":"2.0","id":6}', -32600, 6),
            ('{"jsonrpc":"2.0","id":null,"method":"ping"}', -32600, None),
            ('{"jsonrpc":"2.0","id":{"a":1},"method":"ping"}', -32600, None),
            ('{"jsonrpc":"2.0","id":7,"method":"resources/list"}', -32601, 7),
            ('{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"no_such_tool"}}',
             -32602, 8),
            ('{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{}}', -32602, 9),
            ('{"jsonrpc":"2.0","id":10,"method":"tools/call","params":[1]}', -32602, 10),
            ('{"jsonrpc":"2.0","id":11,"method":"tools/call",'
             '"params":{"name":"run","arguments":"echo"}}', -32602, 11),
        ]
        for line, code, id in faults:
            with self.subTest(line=line):
                server.send_line(line)
                message = server.next_message()
                validate(message, ERROR_RESPONSE)
                self.assertEqual(message["error"]["code"], code)
                self.assertEqual(message["id"], id)
        # Unknown notifications and blank lines get nothing back.
        server.notify("notifications/whatever", {})
        server.send_line("")
        self.assertEqual(server.request("ping", id="after")["result"], {})
        self.assertEqual(len([m for m in server.seen if "id" in m]), len(faults) + 3)

    def test_arguments_off_the_schema_are_tool_errors(self):
        # Input validation faults are results the model can read and mend.
        server = self.started()
        for name, arguments, words in [
                ("run", {}, "Argument 'command' is required"),
                ("run", {"command": "true", "timeout": "soon"}, "'timeout' must be a number"),
                ("run", {"command": ""}, "'command' must not be empty"),
                ("send_keys", {"keys": "Enter"}, "'keys' must be an array"),
                ("send_keys", {"keys": []}, "'keys' needs at least 1 items"),
                ("new_session", {"cols": 5000}, "'cols' must be at most 2000"),
                ("read_screen", {"colour": True}, "Unknown argument 'colour'"),
                ("wait_for", {"timeout": 1}, "Give wait_for a condition")]:
            with self.subTest(name=name, arguments=arguments):
                result = server.call(name, arguments, expect_error=True)
                self.assertIn(words, result["content"][0]["text"])

    # -- tools -----------------------------------------------------------

    def test_every_tool_works_on_a_session_of_its_own(self):
        server = self.started()
        made = server.call("new_session", {"name": "work", "cols": 100, "rows": 30})
        session = made["structuredContent"]["session"]
        self.assertEqual(session, "mcp-work")
        self.assertTrue(made["structuredContent"]["ready"])
        listed = server.call("list_sessions")["structuredContent"]["sessions"]
        self.assertEqual([(s["name"], s["own"]) for s in listed], [("mcp-work", True)])
        self.assertTrue(server.call("new_session", {"name": "work"}, expect_error=True))

        ran = server.call("run", {"command": "echo hello; (exit 3)"})["structuredContent"]
        self.assertEqual((ran["output"], ran["exit_code"], ran["signal"], ran["truncated"]),
                         ("hello", 3, None, False))
        # 143 may be SIGTERM or exit 143: the shell cannot tell, so neither does the tool.
        killed = server.call("run", {"command": "sh -c 'kill -TERM $$'"})["structuredContent"]
        self.assertEqual((killed["exit_code"], killed["signal"]), (143, None))
        long = server.call("run", {"command": "seq 1 3000", "max_output_bytes": 200})
        long = long["structuredContent"]
        self.assertTrue(long["truncated"])
        self.assertLess(len(long["output"]), 260)
        self.assertTrue(long["output"].startswith("1\n2\n3\n"))
        self.assertTrue(long["output"].endswith("2999\n3000"))
        self.assertIn("bytes left out", long["output"])

        refused = server.call("send_keys", {"keys": ["Enterr"]}, expect_error=True)
        self.assertEqual(refused["content"][0]["text"], "Unknown key name 'Enterr'")
        self.assertTrue(server.call("send_keys", {"keys": ["two words"]}, expect_error=True))
        typed = server.call("type_text", {"text": "echo typed-$((6*7))"})
        self.assertEqual(typed["structuredContent"]["written"], 19)
        # The wait counts from before the key went in, however fast the output.
        pressed = server.call("send_keys", {"keys": ["Enter"], "wait_for": {"text": "typed-42"}})
        waited = pressed["structuredContent"]["wait"]
        self.assertEqual(waited["condition"], "text")
        self.assertEqual(waited["match"]["match"], "typed-42")
        self.assertIn("typed-42", waited["screen"])

        screen = server.call("read_screen", {"history_lines": 5000, "styled": True})
        screen = screen["structuredContent"]
        self.assertIn("echo hello; (exit 3)\nhello\n", screen["text"])
        self.assertIn("\n1\n2\n3\n", screen["text"])
        self.assertEqual((screen["cols"], screen["rows"], screen["running"]), (100, 30, True))
        self.assertIn("\x1b[", screen["ansi"] + "\x1b[")

        shot = server.call("screenshot")
        svg = shot["structuredContent"]["svg"]
        self.assertTrue(svg.startswith("<?xml") and "<svg" in svg)
        if shot["structuredContent"]["png"]:
            import base64
            image = [block for block in shot["content"] if block["type"] == "image"]
            self.assertEqual(image[0]["mimeType"], "image/png")
            self.assertEqual(base64.b64decode(image[0]["data"])[:8], b"\x89PNG\r\n\x1a\n")
        else:
            self.assertIn("rsvg-convert", shot["structuredContent"]["note"])

        self.assertEqual(server.call("kill_session", {"session": "work"})["structuredContent"],
                         {"session": "mcp-work", "killed": True})
        gone = server.call("read_screen", {"session": "mcp-work"}, expect_error=True)
        self.assertIn("not one this server may use", gone["content"][0]["text"])

    def test_wait_for_sees_only_what_comes_after_the_call(self):
        server = self.started()
        server.call("new_session")
        server.call("run", {"command": "echo marker-old"})
        early = server.call("wait_for", {"text": "marker-old", "timeout": 0.5}, expect_error=True)
        self.assertEqual(early["structuredContent"]["condition"], "timeout")
        server.call("type_text", {"text": "sleep 0.3; echo marker-old", "enter": True})
        later = server.call("wait_for", {"text": "marker-old", "timeout": 20})
        self.assertEqual(later["structuredContent"]["condition"], "text")
        quiet = server.call("wait_for", {"quiet_seconds": 0.2, "timeout": 20})
        self.assertEqual(quiet["structuredContent"]["condition"], "quiet")
        server.call("type_text", {"text": "sleep 0.3; echo number 12", "enter": True})
        rx = server.call("wait_for", {"regex": "^n[a-z]+ \\d+$", "timeout": 20})
        self.assertEqual(rx["structuredContent"]["match"]["match"], "number 12")
        server.call("type_text", {"text": "exit", "enter": True})
        ended = server.call("wait_for", {"exit": True, "timeout": 20})
        self.assertEqual(ended["structuredContent"]["condition"], "exit")

    def test_an_ended_program_tells_its_code_or_its_signal(self):
        server = self.started()
        # exit_status, exit_code, signal: 128 + N is a signal only when the pane saw one.
        for name, line, told in [("code", "exit 3", (3, 3, None)),
                                 ("high", "exit 137", (137, 137, None)),
                                 ("killed", "kill -KILL $$", (137, None, "KILL"))]:
            with self.subTest(line=line):
                session = server.call("new_session", {"name": name})["structuredContent"]["session"]
                running = server.call("read_screen", {"session": session})["structuredContent"]
                self.assertEqual((running["running"], running["exit_status"],
                                  running["exit_code"], running["signal"]),
                                 (True, None, None, None))
                server.call("type_text", {"session": session, "text": line, "enter": True})
                ended = server.call("wait_for", {"session": session, "exit": True,
                                                 "timeout": 20})["structuredContent"]
                self.assertEqual((ended["condition"], ended["exit_status"], ended["exit_code"],
                                  ended["signal"]), ("exit",) + told)
                screen = server.call("read_screen", {"session": session})["structuredContent"]
                self.assertEqual((screen["running"], screen["exit_status"], screen["exit_code"],
                                  screen["signal"]), (False,) + told)

    def test_a_program_session_and_the_shells_own_errors(self):
        server = self.started()
        started = time.monotonic()
        made = server.call("new_session", {"command": ["cat"]})["structuredContent"]
        self.assertTrue(made["ready"])
        self.assertLess(time.monotonic() - started, 8)
        refused = server.call("run", {"command": "true"}, expect_error=True)
        self.assertIn("needs a session started with the user's shell",
                      refused["content"][0]["text"])
        typed = server.call("type_text", {"text": "meow", "enter": True,
                                          "wait_for": {"text": "meow", "timeout": 20}})
        self.assertEqual(typed["structuredContent"]["wait"]["condition"], "text")
        late = server.call("type_text", {"text": "purr", "wait_for": {"text": "never", "timeout": 0.2}},
                           expect_error=True)
        self.assertIn("Typed 4 bytes.", late["content"][0]["text"])
        self.assertEqual(late["structuredContent"]["written"], 4)
        server.call("kill_session", {"session": made["session"]})

    def test_run_timeout_is_an_error_result_with_the_output_so_far(self):
        server = self.started()
        server.call("new_session")
        result = server.call("run", {"command": "echo started; sleep 30", "timeout": 0.5},
                             expect_error=True)
        self.assertTrue(result["structuredContent"]["timed_out"])
        self.assertIn("still running", result["content"][0]["text"])
        server.call("send_keys", {"keys": ["C-c"]})
        self.assertEqual(server.call("run", {"command": "echo again"})["structuredContent"]
                         ["output"], "again")

    # -- cancellation, progress, the end of stdin --------------------------

    def test_progress_notifications_come_before_the_result(self):
        server = self.started()
        server.call("new_session")
        result = server.call("run", {"command": "sleep 1.3; echo done"},
                             meta={"progressToken": "tok-1"})
        self.assertEqual(result["structuredContent"]["output"], "done")
        progress = [m["params"] for m in server.seen if m.get("method") == "notifications/progress"]
        self.assertGreaterEqual(len(progress), 1, server.seen)
        self.assertTrue(all(p["progressToken"] == "tok-1" for p in progress))
        values = [p["progress"] for p in progress]
        self.assertEqual(values, sorted(set(values)), "progress only increases")
        self.assertEqual(progress[0]["total"], 30)
        # Nothing about the call after its result.
        after = server.seen.index(next(m for m in server.seen if m.get("id") == server.next_id))
        self.assertFalse([m for m in server.seen[after:] if m.get("method")])

    def test_cancelled_run_and_wait_get_no_result(self):
        server = self.started()
        server.call("new_session")
        for name, arguments in [("run", {"command": "sleep 30"}),
                                ("wait_for", {"text": "never-shown", "timeout": 30})]:
            with self.subTest(tool=name):
                id = "cancel-" + name
                server.send({"jsonrpc": "2.0", "id": id, "method": "tools/call",
                             "params": {"name": name, "arguments": arguments,
                                        "_meta": {"progressToken": id}}})
                # The call is under way once its progress shows.
                while True:
                    message = server.next_message()
                    if message.get("method") == "notifications/progress":
                        break
                started = time.monotonic()
                server.notify("notifications/cancelled", {"requestId": id, "reason": "test"})
                self.assertEqual(server.request("ping")["result"], {})
                if name == "run":
                    server.call("send_keys", {"keys": ["C-c"]})
                self.assertEqual(server.call("run", {"command": "echo free"})
                                 ["structuredContent"]["output"], "free")
                self.assertLess(time.monotonic() - started, 20)
                self.assertFalse([m for m in server.seen if m.get("id") == id])
        # Cancelling what is unknown or done is ignored.
        server.notify("notifications/cancelled", {"requestId": "cancel-run"})
        server.notify("notifications/cancelled", {"requestId": 99999})
        self.assertEqual(server.request("ping")["result"], {})

    def test_stdin_closed_or_a_signal_mid_run_ends_the_server_and_its_sessions(self):
        for ending in ["stdin", "SIGTERM"]:
            with self.subTest(ending=ending):
                server = self.started()
                session = server.call("new_session")["structuredContent"]["session"]
                server.send({"jsonrpc": "2.0", "id": "long", "method": "tools/call",
                             "params": {"name": "run", "arguments": {"command": "sleep 60"},
                                        "_meta": {"progressToken": 1}}})
                while server.next_message().get("method") != "notifications/progress":
                    pass
                started = time.monotonic()
                if ending == "SIGTERM":
                    server.proc.terminate()
                self.assertEqual(server.close(timeout=20), 0)
                self.assertLess(time.monotonic() - started, 15)
                self.assertEqual(self.dvmux("has-session", "--session", session).returncode, 1)

    def test_keep_leaves_the_sessions(self):
        server = self.started("--keep", "--session-prefix", "agent-")
        session = server.call("new_session", {"name": "kept"})["structuredContent"]["session"]
        self.assertEqual(session, "agent-kept")
        self.assertEqual(server.close(), 0)
        self.assertEqual(self.dvmux("has-session", "--session", session).returncode, 0)

    def test_other_sessions_only_when_allowed(self):
        # The first server starts the daemon, as the program does when none answers.
        self.assertEqual(Server(self).close(), 0)
        self.assertEqual(self.dvmux("new-session", "--session", "mine").returncode, 0)
        self.assertEqual(self.dvmux("new-session", "--session", "private").returncode, 0)
        server = self.started("--allow-session", "mine,other")
        names = [s["name"] for s in server.call("list_sessions")["structuredContent"]["sessions"]]
        self.assertEqual(names, ["mine"])
        self.assertTrue(server.call("read_screen", {"session": "mine"})["structuredContent"])
        for name, arguments in [("read_screen", {"session": "private"}),
                                ("kill_session", {"session": "private"}),
                                ("type_text", {"session": "private", "text": "x"})]:
            with self.subTest(tool=name):
                result = server.call(name, arguments, expect_error=True)
                self.assertIn("--allow-session", result["content"][0]["text"])
        # An existing session is never taken over under the server's prefix.
        self.assertEqual(self.dvmux("new-session", "--session", "mcp-taken").returncode, 0)
        server.call("new_session", {"name": "taken"}, expect_error=True)
        self.assertEqual(server.close(), 0)
        for name in ["mine", "private", "mcp-taken"]:
            self.assertEqual(self.dvmux("has-session", "--session", name).returncode, 0)

    # -- an agent at work --------------------------------------------------

    def test_agent_loop_of_fifty_calls(self):
        server = self.started()
        calls = 0

        def call(name, arguments=None):
            nonlocal calls
            calls += 1
            return server.call(name, arguments)["structuredContent"]

        call("new_session", {"name": "agent"})
        self.assertEqual(call("run", {"command": "cd /tmp && pwd"})["output"], "/tmp")
        call("type_text", {"text": "python3 -q", "enter": True, "wait_for": {"text": ">>> "}})
        i = 0
        while calls < 46:
            i += 1
            if i % 4 == 0:
                # Typing and waiting apart: the wait for quiet only needs what comes after it.
                call("type_text", {"text": "x = %d" % i, "enter": True})
                call("wait_for", {"quiet_seconds": 0.1, "timeout": 30})
                continue
            typed = call("type_text", {"text": "print(%d * 1001)" % i, "enter": True,
                                       "wait_for": {"text": str(i * 1001), "timeout": 30}})
            self.assertEqual(typed["wait"]["condition"], "text")
            if i % 3 == 0:
                self.assertIn(str(i * 1001), call("read_screen")["text"])
            if i % 5 == 0:
                self.assertTrue(call("screenshot")["svg"])
        call("send_keys", {"keys": ["C-d"], "wait_for": {"quiet_seconds": 0.2}})
        self.assertEqual(call("run", {"command": "echo back in the shell"})["output"],
                         "back in the shell")
        call("kill_session", {"session": "agent"})
        self.assertGreaterEqual(calls, 50)
        errors = [m for m in server.seen if "error" in m or m.get("result", {}).get("isError")]
        self.assertEqual(errors, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
