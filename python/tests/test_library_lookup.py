"""The Library back end finds an installed library without DVMUX_LIBRARY: through
the prefix pkg-config knows, here a fake pkg-config naming a scratch install."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest

PACKAGE = os.path.join(os.path.dirname(__file__), "..")
LIBRARY = os.environ.get("DVMUX_LIBRARY", "")

PROBE = textwrap.dedent("""
    import sys
    sys.path.insert(0, sys.argv[1])
    import dvmux
    with dvmux.Library() as client:
        print(repr(client))
        print(client.ping())
""")


@unittest.skipUnless(LIBRARY, "DVMUX_LIBRARY is not set")
class PkgConfigLookupTests(unittest.TestCase):
    def setUp(self) -> None:
        self.scratch = tempfile.mkdtemp(prefix="dvmux-lookup-")
        self.addCleanup(shutil.rmtree, self.scratch, True)
        self.libdir = os.path.join(self.scratch, "prefix", "lib")
        os.makedirs(self.libdir)
        shutil.copy(LIBRARY, os.path.join(self.libdir, "libdravik-multiplexer.so.1"))
        self.bin = os.path.join(self.scratch, "bin")
        os.makedirs(self.bin)

    def fake_pkg_config(self, body: str) -> None:
        path = os.path.join(self.bin, "pkg-config")
        with open(path, "w") as f:
            f.write("#!/bin/sh\n" + body + "\n")
        os.chmod(path, 0o755)

    def probe(self) -> subprocess.CompletedProcess[str]:
        env = {k: v for k, v in os.environ.items()
               if k not in ("DVMUX_LIBRARY", "LD_LIBRARY_PATH", "PKG_CONFIG")}
        env.update(PATH=self.bin + os.pathsep + env.get("PATH", ""), HOME=self.scratch,
                   USER=f"dvmuxlookup{os.getpid()}")
        return subprocess.run([sys.executable, "-c", PROBE, PACKAGE], env=env,
                              capture_output=True, text=True, timeout=60)

    def test_pkg_config_prefix_is_searched(self) -> None:
        self.fake_pkg_config(
            '[ "$1 $2" = "--variable=libdir dvmux" ] && echo "%s" && exit 0; exit 1'
            % self.libdir)
        done = self.probe()
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(self.libdir, done.stdout)
        self.assertIn("True", done.stdout)

    def test_no_library_anywhere_says_where_it_looked(self) -> None:
        self.fake_pkg_config("exit 1")
        if subprocess.run([sys.executable, "-c",
                           "import ctypes; ctypes.CDLL('libdravik-multiplexer.so.1')"],
                          capture_output=True).returncode == 0:
            self.skipTest("the library is installed where the loader looks")
        done = self.probe()
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("pkg-config", done.stderr)
        self.assertIn("DVMUX_LIBRARY", done.stderr)


if __name__ == "__main__":
    unittest.main()
