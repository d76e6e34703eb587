#!/usr/bin/env python3
"""The package as a Python user installs it: pip, offline, into a virtual environment that sees
Debian's numpy and pandas, from a copy of the repository; then a fresh interpreter of that
environment, outside the source tree, imports it and answers a query.

    pip_install.py SOURCE_DIR WORK_DIR

Uses the interpreter that runs it (Debian's) for the environment; keeps the copy and the
environment in WORK_DIR, which it empties first. Slow: pip builds the extension from scratch
(CMAKE_BUILD_PARALLEL_LEVEL, default 2, sets the jobs).
"""

import os
import pathlib
import shutil
import subprocess
import sys

CHECK = """
import inspect, pathlib, sys, tavu_profile
location = pathlib.Path(tavu_profile.__file__).resolve()
assert location.is_relative_to(pathlib.Path(sys.prefix).resolve()), location
assert tavu_profile.__version__ == sys.argv[1], (tavu_profile.__version__, sys.argv[1])
profile = tavu_profile.generate(tiles=4, steps=40)
assert profile.query(at="10us").matched_sample_count > 0
assert "at: int | float | str | None" in tavu_profile.Profile.query.__doc__
print("installed", tavu_profile.__version__, "at", location.parent)
"""


def tracked_files(source):
    """The repository's files as git lists them, or every file outside build folders."""
    try:
        listed = subprocess.run(["git", "-C", str(source), "ls-files", "-z"], check=True,
                                capture_output=True).stdout
        return [pathlib.Path(name) for name in listed.decode().split("\0") if name]
    except (OSError, subprocess.CalledProcessError):
        skipped = {"build", ".git", ".venv"}
        return [path.relative_to(source) for path in source.rglob("*")
                if path.is_file() and not skipped & set(path.relative_to(source).parts)]


def main():
    source, work = pathlib.Path(sys.argv[1]).resolve(), pathlib.Path(sys.argv[2]).resolve()
    shutil.rmtree(work, ignore_errors=True)
    copy = work / "repository"
    for name in tracked_files(source):
        if (source / name).is_file():
            (copy / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source / name, copy / name)
    version = next(line.split("VERSION")[1].split()[0]
                   for line in (source / "CMakeLists.txt").read_text().splitlines()
                   if line.startswith("project(tavu VERSION"))

    environment = dict(os.environ)
    for name in ("PYTHONPATH", "PYTHONHOME", "PIP_INDEX_URL", "PIP_EXTRA_INDEX_URL"):
        environment.pop(name, None)
    environment.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "2")
    venv = work / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True,
                   env=environment)
    subprocess.run([str(venv / "bin" / "pip"), "install", "--no-index", "--no-build-isolation",
                    "--no-cache-dir", "./python"], check=True, cwd=copy, env=environment)
    subprocess.run([str(venv / "bin" / "python"), "-c", CHECK, version], check=True, cwd=work,
                   env=environment)
    return 0


if __name__ == "__main__":
    sys.exit(main())
