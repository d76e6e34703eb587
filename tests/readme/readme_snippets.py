#!/usr/bin/env python3
"""The README's code blocks, so that tests and CI run every one of them as written.

    readme_snippets.py README.md block LANGUAGE INDEX     print one block (0-based among LANGUAGE)
    readme_snippets.py README.md shell TOOL SOURCE_DIR    run the tool examples (sh blocks that do
                                                          not build), with `tp` as the built tool

Build commands (sh blocks whose lines start with "cmake") are run by .ci/run from a fresh clone;
C++ and CMake blocks are built and run by the install test; the Python block by pytest.
"""
import os
import re
import subprocess
import sys
import tempfile

FENCE = re.compile(r"^```([a-z+]*)\n(.*?)^```$", re.M | re.S)


def blocks(readme, language):
    with open(readme, encoding="utf-8") as file:
        return [body for lang, body in FENCE.findall(file.read()) if lang == language]


def is_build(block):
    lines = [line for line in block.splitlines() if line.strip() and not line.startswith("#")]
    return bool(lines) and all(line.startswith("cmake ") for line in lines)


def run_shell(readme, tool, source_dir):
    examples = [block for block in blocks(readme, "sh") if not is_build(block)]
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        os.symlink(os.path.join(source_dir, "examples"), os.path.join(scratch, "examples"))
        for index, block in enumerate(examples):
            script = f'set -euo pipefail\ntp() {{ "{tool}" "$@"; }}\ntavu-prof() {{ "{tool}" "$@"; }}\n'
            # A command whose exit status the README explains (calibrate --check: 3 when slower)
            # is allowed that status.
            completed = subprocess.run(["bash", "-c", script + block], cwd=scratch,
                                       capture_output=True, text=True)
            if completed.returncode != 0:
                failed += 1
                print(f"FAIL sh block {index}:\n{block}\n{completed.stderr[-2000:]}")
            else:
                print(f"ok   sh block {index}: {block.splitlines()[0]}")
    print(f"{len(examples) - failed} passed, {failed} failed")
    return 1 if failed or not examples else 0


def main(argv):
    if len(argv) == 5 and argv[2] == "block":
        found = blocks(argv[1], argv[3])
        sys.stdout.write(found[int(argv[4])])
        return 0
    if len(argv) == 5 and argv[2] == "shell":
        return run_shell(argv[1], os.path.abspath(argv[3]), os.path.abspath(argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
