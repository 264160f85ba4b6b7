#!/usr/bin/env python3
"""Tells whether every test that failed in the last CTest run failed only because LeakSanitizer's
own tracer faulted while it stopped the threads to look for leaks ("Tracer caught signal ...",
then "LeakSanitizer has encountered a fatal error"), after all of the suite's tests had passed.
That fault lies in the sanitizer runtime, not in the program: such a suite is worth running again.

  tracer_faults.py <build>/Testing/Temporary

Prints the names of those tests and exits 0 when each failure is such a fault; exits 1, naming
the first other failure, when any failure is something else (a failed test, a leak report, a
sanitizer report, a timeout) or when the run's records cannot be read.
"""
import re
import sys
from pathlib import Path

TRACER = re.compile(r"^Tracer caught signal \d+", re.M)
FATAL = "LeakSanitizer has encountered a fatal error."
# what a real fault prints: a failed test, a leak or another sanitizer report
REAL = re.compile(r"^\[  FAILED  \]|ERROR: (LeakSanitizer|AddressSanitizer)|runtime error:|"
                  r"^SUMMARY: ", re.M)
PASSED_ALL = re.compile(r"^\[       OK \] ", re.M)


def outputs(log: str) -> dict:
    """The output of each test in LastTest.log, by name."""
    found = {}
    for m in re.finditer(r"^\d+/\d+ Testing: (.+?)\n(.*?)^Test time =", log, re.M | re.S):
        body = m.group(2)
        start = body.find("Output:\n")
        end = body.rfind("<end of output>")
        if start >= 0 and end > start:
            found[m.group(1).strip()] = body[start:end]
    return found


def classify(records: Path):
    """(names of the tracer-only failures, None) or (None, why one failure is something else)."""
    try:
        failed_lines = (records / "LastTestsFailed.log").read_text(errors="replace").splitlines()
        log = (records / "LastTest.log").read_text(errors="replace")
    except OSError as e:
        return None, f"no record of the run: {e}"
    failed = [line.split(":", 1)[1].strip() for line in failed_lines if ":" in line]
    if not failed:
        return None, "no failed test is recorded"
    out = outputs(log)
    for name in failed:
        text = out.get(name)
        if text is None:
            return None, f"{name}: its output is not in the record"
        if not (TRACER.search(text) and FATAL in text) or REAL.search(text) or not PASSED_ALL.search(text):
            return None, f"{name}: failed otherwise"
    return failed, None


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    names, why = classify(Path(argv[1]))
    if names is None:
        print(why)
        return 1
    print("\n".join(names))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
