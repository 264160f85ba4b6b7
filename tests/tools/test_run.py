#!/usr/bin/env python3
"""tools/run.sh as a new user meets it on a machine without a display: the build's output goes to
its log, and the last line on the terminal is the address to open, where the program answers; a
build that fails shows its whole output and ends the script with an error. Each case runs the
script from a small copy of the tree whose tools/build.sh stands in for the build (printing as
much as a first build does) and whose build/velqor is the program built here."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.request
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
VELQOR = Path(os.environ.get("KV_VELQOR", ROOT / "build" / "velqor"))
ADDRESS = "在浏览器里打开：http://127.0.0.1:"

# A stand-in for tools/build.sh: a thousand lines on both streams, then the given exit status.
FAKE_BUILD = """#!/usr/bin/env bash
for i in $(seq 1 500); do echo "[$i/1000] Building CXX object part_$i.cpp.o"; done
for i in $(seq 501 1000); do echo "warning: part_$i: deprecated conversion" >&2; done
exit {status}
"""


class Tree:
    """A copy of tools/run.sh with a stand-in build and the program built here."""

    def __init__(self, status):
        base = os.environ.get("KV_TEST_TMP")
        if base:
            os.makedirs(base, exist_ok=True)
        self.dir = Path(tempfile.mkdtemp(prefix="run_sh_", dir=base))
        (self.dir / "tools").mkdir()
        shutil.copy(ROOT / "tools" / "run.sh", self.dir / "tools" / "run.sh")
        (self.dir / "tools" / "build.sh").write_text(FAKE_BUILD.format(status=status))
        (self.dir / "build").mkdir()
        (self.dir / "build" / "velqor").symlink_to(VELQOR)
        home = self.dir / "home"
        home.mkdir()
        self.env = {"PATH": os.environ["PATH"], "HOME": str(home), "LOCALAPPDATA": str(home)}

    def start(self):
        return subprocess.Popen(["bash", str(self.dir / "tools" / "run.sh")], env=self.env, cwd=self.dir,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


def read_lines(proc, lines, until):
    """Collects the process's output lines into `lines` (a reader thread); sets `until` once a
    line starting with the address has come, or the output ended."""
    def run():
        for line in proc.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith(ADDRESS):
                until.set()
        until.set()
    t = threading.Thread(target=run, daemon=True)
    t.start()
    return t


class RunScript(unittest.TestCase):
    def test_the_last_line_is_the_address_where_the_program_answers(self):
        tree = Tree(0)
        self.addCleanup(tree.remove)
        proc = tree.start()
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        lines, seen = [], threading.Event()
        reader = read_lines(proc, lines, seen)
        self.assertTrue(seen.wait(60), "no address within a minute:\n" + "\n".join(lines[-20:]))
        address = [l for l in lines if l.startswith(ADDRESS)]
        self.assertEqual(len(address), 1, "\n".join(lines[-20:]))
        url = address[0][len("在浏览器里打开："):]
        with urllib.request.urlopen(url, timeout=10) as r:
            self.assertEqual(r.status, 200)
            self.assertIn("<title>Velqor</title>", r.read().decode("utf-8"))
        # a stop ends the script and the program with it; everything printed by then is read
        proc.send_signal(signal.SIGTERM)
        proc.wait(30)
        reader.join(10)
        self.assertEqual(lines[-1], address[0], "\n".join(lines[-20:]))
        self.assertLessEqual(len(lines), 4, "\n".join(lines[:20]))
        self.assertFalse([l for l in lines if "part_" in l], "the build's output reached the terminal")
        log = (tree.dir / "build" / "run_build.log").read_text()
        self.assertIn("[1/1000] Building CXX object part_1.cpp.o", log)
        self.assertIn("warning: part_1000: deprecated conversion", log)
        self.assertTrue(any(str(tree.dir / "build" / "run_build.log") in l for l in lines), lines)
        with self.assertRaises(OSError):
            urllib.request.urlopen(url, timeout=5)

    def test_a_failing_build_shows_its_whole_output_and_fails(self):
        tree = Tree(3)
        self.addCleanup(tree.remove)
        proc = tree.start()
        out, _ = proc.communicate(timeout=60)
        self.assertNotEqual(proc.returncode, 0)
        lines = out.splitlines()
        self.assertFalse([l for l in lines if l.startswith(ADDRESS)], out[-2000:])
        built = [l for l in lines if "part_" in l]
        self.assertEqual(len(built), 1000)
        self.assertEqual(built[0], "[1/1000] Building CXX object part_1.cpp.o")
        self.assertEqual(built[-1], "warning: part_1000: deprecated conversion")
        self.assertIn(str(tree.dir / "build" / "run_build.log"), lines[-1])
        self.assertFalse((tree.dir / "build" / "run_serve.log").exists(), "the program was started")


if __name__ == "__main__":
    sys.exit(unittest.main())
