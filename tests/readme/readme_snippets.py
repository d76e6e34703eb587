#!/usr/bin/env python3
"""The README's code blocks, so that tests and CI run every one of them as written.

    readme_snippets.py README.md block LANGUAGE INDEX     print one block (0-based among LANGUAGE)
    readme_snippets.py README.md shell TOOL SOURCE_DIR    run the tool examples (sh blocks that do
                                                          not build), with `tp` as the built tool
    readme_snippets.py README.md build                    run the build blocks (sh blocks that start
                                                          with "cmake" or "tools/install-deps.sh")
                                                          from the tree's root, in order, benchmarks
                                                          on a small profile

The build blocks, the README's two commands first, are run as written by .ci/run from a fresh
clone; C++ and CMake blocks are built and run by the install test; the Python block by pytest.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

FENCE = re.compile(r"^```([a-z+]*)\n(.*?)^```$", re.M | re.S)


def blocks(readme, language):
    with open(readme, encoding="utf-8") as file:
        return [body for lang, body in FENCE.findall(file.read()) if lang == language]


def is_build(block):
    return block.startswith(("cmake ", "tools/install-deps.sh "))


def run_builds(readme):
    root = os.path.dirname(os.path.abspath(readme))
    environment = dict(os.environ, TAVU_BENCH_TILES="16", TAVU_BENCH_STEPS="50")
    for block in blocks(readme, "sh"):
        if not is_build(block):
            continue
        print(f"=== README: {block.splitlines()[0]}", flush=True)
        started = time.monotonic()
        completed = subprocess.run(["bash", "-c", "set -euo pipefail\n" + block], cwd=root,
                                   env=environment)
        print(f"=== README: {time.monotonic() - started:.0f} s", flush=True)
        if completed.returncode != 0:
            print(f"README build block failed ({completed.returncode}):\n{block}")
            return 1
    return 0


def run_shell(readme, tool, source_dir):
    examples = [block for block in blocks(readme, "sh") if not is_build(block)]
    failed = 0
    with tempfile.TemporaryDirectory() as scratch:
        os.symlink(os.path.join(source_dir, "examples"), os.path.join(scratch, "examples"))
        for index, block in enumerate(examples):
            script = f'set -euo pipefail\ntp() {{ "{tool}" "$@"; }}\ntavu-prof() {{ "{tool}" "$@"; }}\n'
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
    if len(argv) == 3 and argv[2] == "build":
        return run_builds(argv[1])
    if len(argv) == 5 and argv[2] == "shell":
        return run_shell(argv[1], os.path.abspath(argv[3]), os.path.abspath(argv[4]))
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
