#!/usr/bin/env python3
"""Round trips through ssh:// against a bare ssh, on an sshd of its own on 127.0.0.1.

    python3 bench/cli/ssh_bench.py build/release/programs/dvmux/dvmux [ROUNDS]

Prints the medians of: an echo through a kept `ssh HOST cat` (the floor any ssh transport
stands on), a ping through a kept `ssh HOST dvmux bridge` (what every request of a
`dvmux --daemon ssh://HOST` command costs once connected), and an attach redraw over ssh: a
byte typed on a subscription through the bridge until the update that shows it arrives (the
rest of a redraw, painting the changed row, is local). Targets: ping within 1.3x of the
echo, redraw under 10 ms.
"""

import os
import re
import select
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_sshd(d, program_dir):
    for name in ("host_key", "key"):
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", f"{d}/{name}"],
                       check=True)
    shutil.copy(f"{d}/key.pub", f"{d}/authorized_keys")
    open(f"{d}/.bashrc", "w").write("PS1='$ '\n")
    port = free_port()
    open(f"{d}/sshd_config", "w").write(
        f"Port {port}\nListenAddress 127.0.0.1\nHostKey {d}/host_key\n"
        f"AuthorizedKeysFile {d}/authorized_keys\nPidFile {d}/pid\nUsePAM no\nStrictModes no\n"
        "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        "PermitRootLogin prohibit-password\nLogLevel ERROR\n"
        f"SetEnv PATH={program_dir}:/usr/bin:/bin SHLVL=1 SHELL=/bin/bash HOME={d}\n")
    user = os.environ.get("USER") or "root"
    open(f"{d}/ssh_config", "w").write(
        f"Host bench\n  HostName 127.0.0.1\n  Port {port}\n  User {user}\n"
        f"  IdentityFile {d}/key\n  IdentitiesOnly yes\n  IdentityAgent none\n"
        f"  UserKnownHostsFile {d}/known_hosts\n  GlobalKnownHostsFile /dev/null\n"
        "  StrictHostKeyChecking yes\n")
    open(f"{d}/known_hosts", "w").write(f"[127.0.0.1]:{port} " + open(f"{d}/host_key.pub").read())
    sshd = subprocess.Popen(["/usr/sbin/sshd", "-D", "-e", "-f", f"{d}/sshd_config"])
    for _ in range(200):
        if subprocess.run(["ssh", "-F", f"{d}/ssh_config", "-T", "-o", "BatchMode=yes", "bench",
                           "true"], capture_output=True).returncode == 0:
            return sshd
        time.sleep(0.05)
    raise SystemExit("sshd did not start")


class Stream:
    def __init__(self, argv):
        self.proc = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
        self.inbox = b""

    def line(self):
        while b"\n" not in self.inbox:
            if not select.select([self.proc.stdout], [], [], 10)[0]:
                raise SystemExit(f"no line came within 10 s; so far: {self.inbox[-200:]!r}")
            chunk = os.read(self.proc.stdout.fileno(), 1 << 16)
            if not chunk:
                raise SystemExit("the stream ended")
            self.inbox += chunk
        line, _, self.inbox = self.inbox.partition(b"\n")
        return line

    def send(self, data):
        self.proc.stdin.write(data)

    def close(self):
        self.proc.stdin.close()
        self.proc.terminate()  # an open subscription holds the bridge otherwise
        self.proc.wait()


def median_ms(samples):
    return statistics.median(samples) * 1000


def main():
    program = os.path.abspath(sys.argv[1])
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    d = tempfile.mkdtemp(prefix="dvmux-ssh-bench-")
    sshd = start_sshd(d, os.path.dirname(program))
    ssh = ["ssh", "-F", f"{d}/ssh_config", "-T", "-o", "BatchMode=yes", "bench"]
    daemon = f"ssh-bench-{os.getpid()}"
    try:
        echo = Stream(ssh + ["cat"])
        bridge = Stream(ssh + [f"dvmux bridge --daemon {daemon}"])
        assert bridge.line().startswith(b'{"bridge":"ready"')
        ping = b'{"cmd":"ping"}\n'
        line = b'{"cmd":"pong-sized-line-here"}\n'
        cat_samples, ping_samples = [], []
        for i in range(rounds):  # alternated, so a busy moment hits both alike
            start = time.perf_counter()
            echo.send(line)
            echo.line()
            cat_samples.append(time.perf_counter() - start)
            start = time.perf_counter()
            bridge.send(ping)
            bridge.line()
            assert bridge.line() == b'{"bridge":"closed"}'
            ping_samples.append(time.perf_counter() - start)
        echo.close()
        bridge.send(b'{"cmd":"new-session","session":"b","subcmd":"cat","cols":80,"rows":24}\n')
        bridge.line()
        bridge.line()
        bridge.send(b'{"cmd":"subscribe","session":"b"}\n')
        bridge.line()
        bridge.line()  # the first, full update
        redraw = []
        for i in range(min(rounds, 500)):
            start = time.perf_counter()
            bridge.send(b'{"cmd":"write","data":"x"}\n')
            # The update that shows the byte: a changed row, or only the cursor where
            # the shell's line editor had drawn the byte already as it wrapped the line.
            while not re.search(rb'"event":"update".*"(lines|cursor)"', bridge.line()):
                pass
            redraw.append(time.perf_counter() - start)
            time.sleep(0.006)  # updates come at most one per 5 ms
        bridge.close()
        c, p, r = median_ms(cat_samples), median_ms(ping_samples), median_ms(redraw)
        print(f"ssh cat echo      median {c:.3f} ms")
        print(f"ping via bridge   median {p:.3f} ms  ({p / c:.2f}x the echo; target 1.3x)")
        print(f"redraw over ssh   median {r:.3f} ms  (target 10 ms)")
    finally:
        # Through ssh: the server's socket is named after the USER that sshd set.
        subprocess.run(ssh + [f"dvmux kill-server --daemon {daemon}"], capture_output=True)
        sshd.send_signal(signal.SIGTERM)
        sshd.wait()
        shutil.rmtree(d, ignore_errors=True)


if __name__ == "__main__":
    main()
