"""The reading progress line: drawn on a terminal and erased when reading ends, never written
into a pipe, and a file name's control characters shown escaped so that a name cannot drive the
terminal.

Usage: progress_test.py TAVU_PROF
"""

import os
import pathlib
import pty
import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
# A name that would set the terminal's title if printed as it is.
NAME = "p\x1b]0;owned\x07.json"


def run_on_terminal(arguments):
    """Runs the tool with standard error on a pseudo-terminal; returns (status, stdout, terminal)."""
    primary, secondary = pty.openpty()
    try:
        run = subprocess.run([TOOL, *arguments], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=secondary, timeout=120)
    finally:
        os.close(secondary)
    shown = b""
    while True:
        try:
            chunk = os.read(primary, 4096)
        except OSError:  # the terminal is closed once its output is read
            break
        if not chunk:
            break
        shown += chunk
    os.close(primary)
    return run.returncode, run.stdout, shown


def main():
    failures = []

    def check(condition, what):
        if not condition:
            failures.append(what)

    with tempfile.TemporaryDirectory() as folder:
        profile = pathlib.Path(folder) / NAME
        subprocess.run([TOOL, "generate", "--tiles", "2", "--steps", "20", "-o", str(profile)],
                       check=True, stdin=subprocess.DEVNULL)

        status, out, shown = run_on_terminal(["info", str(profile)])
        check(status == 0, f"info on a terminal exited {status}")
        check(b"samples" in out, "info printed no summary")
        check(b"reading " in shown, f"no progress line on the terminal: {shown!r}")
        check(b"\x1b]0;owned" not in shown, f"the file name reached the terminal raw: {shown!r}")
        check(b"\\x1b]0;owned\\x07" in shown, f"the file name is not shown escaped: {shown!r}")
        check(shown.endswith(b"\r\x1b[K"), f"the progress line was not erased: {shown!r}")

        piped = subprocess.run([TOOL, "info", str(profile)], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
        check(piped.returncode == 0 and piped.stderr == b"",
              f"into a pipe: exit {piped.returncode}, stderr {piped.stderr!r}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{'FAILED' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
