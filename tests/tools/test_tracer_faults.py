#!/usr/bin/env python3
"""The sanitizer round runs a suite again only when LeakSanitizer's tracer faulted after all of
its tests passed; any real failure must stop it from being run again. Each case runs CTest on a
small project whose tests print what a suite prints, and reads CTest's own records."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
CLASSIFY = ROOT / "tools/sanitizers/tracer_faults.py"

PASSED = "[ RUN      ] A.b\n[       OK ] A.b (5 ms)\n[----------] Global test environment tear-down\n"
TRACER = ("Tracer caught signal 11: addr=0x8190 pc=0x7f71f24e80f0 sp=0x7f71e3464d10\n"
          "==24638==LeakSanitizer has encountered a fatal error.\n"
          "==24638==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)\n")
LEAK = ("==1==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 8 byte(s) in 1 object(s)\n"
        "SUMMARY: AddressSanitizer: 8 byte(s) leaked in 1 allocation(s).\n")
FAILED = "[ RUN      ] A.c\nx.cpp:3: Failure\n[  FAILED  ] A.c (1 ms)\n"

CASES = [
    # (what each test prints and how it exits, the tests run again or None)
    ({"tracer": (PASSED + TRACER, 1), "fine": (PASSED, 0)}, ["tracer"]),
    ({"one": (PASSED + TRACER, 1), "two": (PASSED + TRACER, 1)}, ["one", "two"]),
    ({"tracer": (PASSED + TRACER, 1), "real": (FAILED, 1)}, None),
    ({"failed_then_tracer": (PASSED + FAILED + TRACER, 1)}, None),
    ({"leak": (PASSED + LEAK, 1)}, None),
    ({"leak_then_tracer": (PASSED + LEAK + TRACER, 1)}, None),
    ({"crashed_before_any_test": (TRACER, 1)}, None),
    ({"fine": (PASSED, 0)}, None),
]


def ctest_run(tests: dict, where: Path) -> Path:
    src, build = where / "src", where / "build"
    src.mkdir()
    lines = ["cmake_minimum_required(VERSION 3.20)", "project(p NONE)", "enable_testing()"]
    for name, (text, rc) in tests.items():
        (src / f"{name}.txt").write_text(text)
        lines.append(f'add_test(NAME {name} COMMAND sh -c "cat {src}/{name}.txt; exit {rc}")')
    (src / "CMakeLists.txt").write_text("\n".join(lines) + "\n")
    subprocess.run(["cmake", "-S", src, "-B", build], check=True, capture_output=True)
    subprocess.run(["ctest", "--output-on-failure"], cwd=build, capture_output=True)
    return build / "Testing/Temporary"


class TracerFaults(unittest.TestCase):
    def test_only_tracer_faults_are_run_again(self):
        for tests, again in CASES:
            with self.subTest(tests=sorted(tests)), tempfile.TemporaryDirectory() as d:
                records = ctest_run(tests, Path(d))
                r = subprocess.run([sys.executable, CLASSIFY, records], capture_output=True, text=True)
                if again is None:
                    self.assertEqual(r.returncode, 1, r.stdout)
                else:
                    self.assertEqual(r.returncode, 0, r.stdout)
                    self.assertEqual(sorted(r.stdout.split()), again)

    def test_missing_records_are_not_a_tracer_fault(self):
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([sys.executable, CLASSIFY, d], capture_output=True, text=True)
            self.assertEqual(r.returncode, 1)


if __name__ == "__main__":
    unittest.main()
