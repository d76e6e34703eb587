"""The tool on a terminal. The reading progress line: drawn on a terminal and erased when
reading ends, never written into a pipe, and a file name's control characters shown escaped so
that a name cannot drive the terminal. generate: refuses to pour a profile onto a terminal,
saying how large it would be, and writes it into a pipe; timeline refuses a trace the same way.

Usage: terminal_test.py TAVU_PROF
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


def run_on_terminal(arguments, stream="stderr"):
    """Runs the tool with `stream` (stderr or stdout) on a pseudo-terminal and the other one piped;
    returns (status, piped output, what the terminal showed)."""
    primary, secondary = pty.openpty()
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE}
    streams[stream] = secondary
    try:
        run = subprocess.run([TOOL, *arguments], stdin=subprocess.DEVNULL, timeout=120, **streams)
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
    return run.returncode, run.stderr if stream == "stdout" else run.stdout, shown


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

        # timeline without -o: a trace into a pipe; onto a terminal, refused before reading.
        for form in ("json", "perfetto", "speedscope"):
            arguments = ["timeline", "--format", form, str(profile)]
            piped = subprocess.run([TOOL, *arguments], stdin=subprocess.DEVNULL,
                                   capture_output=True, timeout=120)
            check(piped.returncode == 0 and len(piped.stdout) > 100,
                  f"timeline --format {form} into a pipe: exit {piped.returncode}")
            status, err, shown = run_on_terminal(arguments, stream="stdout")
            want = b"tavu-prof: would print a trace onto the terminal; give -o FILE or pipe it\n"
            check(status == 2 and err == want,
                  f"timeline --format {form} onto a terminal: exit {status}, said {err!r}")
            check(shown == b"", f"timeline wrote onto the terminal: {shown[:200]!r}")

    # generate without -o: into a pipe it writes the profile; onto a terminal it refuses.
    for size, unit in ((["--tiles", "40", "--steps", "300"], 2**20), (["--tiles", "2"], 2**10)):
        arguments = ["generate", *size, "--seed", "9"]
        piped = subprocess.run([TOOL, *arguments], stdin=subprocess.DEVNULL,
                               capture_output=True, timeout=120)
        check(piped.returncode == 0 and piped.stdout.startswith(b'{"format":"tavu-profile"'),
              f"generate into a pipe: exit {piped.returncode}, stderr {piped.stderr!r}")
        count = (len(piped.stdout) + unit // 2) // unit if unit == 2**20 else \
            -(-len(piped.stdout) // unit)
        status, err, shown = run_on_terminal(arguments, stream="stdout")
        want = (f"tavu-prof: would print {count} {'MB' if unit == 2**20 else 'KB'} onto the "
                f"terminal; give -o FILE or pipe it\n").encode()
        check(status == 2, f"generate onto a terminal exited {status}")
        check(err == want, f"generate onto a terminal said {err!r}, want {want!r}")
        check(shown == b"", f"generate wrote onto the terminal: {shown[:200]!r}")

    for failure in failures:
        print("FAIL:", failure)
    print(f"{'FAILED' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
