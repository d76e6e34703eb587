"""Shared fixtures: small generated profiles, the source tree, the example profile and the
command-line tool (when this build has one)."""

import json
import os
import pathlib
import shutil
import subprocess

import pytest

import tavu_profile

SOURCE_DIR = pathlib.Path(os.environ.get("TAVU_SOURCE_DIR", pathlib.Path(__file__).parents[2]))
BUILD_DIR = pathlib.Path(os.environ.get("TAVU_BUILD_DIR", SOURCE_DIR / "build"))
EXAMPLE_PROFILE = SOURCE_DIR / "examples" / "profiles" / "example.json"


@pytest.fixture(scope="session")
def small():
    """A realistic profile small enough to model in Python: 6 tiles x 60 steps."""
    return tavu_profile.generate(tiles=6, steps=60, seed=3)


def _file_layer_ready(directory):
    """Whether this build reads profile files (the file layer may still be a placeholder)."""
    path = directory / "probe.json"
    path.write_text('{"format": "tavu-profile", "version": 1, "clock_hz": 1, "tiles": []}')
    try:
        tavu_profile.read(path)
    except tavu_profile.ProfileError as error:
        if error.reason == "not implemented":
            return False
        raise
    return True


@pytest.fixture(scope="session")
def files(tmp_path_factory):
    """A scratch folder for profile files; skips the test while files cannot be read yet."""
    directory = tmp_path_factory.mktemp("files")
    if not _file_layer_ready(directory):
        pytest.skip("this build cannot read profile files yet")
    return directory


def run_or_skip(call, *arguments):
    """call(*arguments), skipping the test while that part of the file layer is a placeholder."""
    try:
        return call(*arguments)
    except tavu_profile.ProfileError as error:
        if error.reason == "not implemented":
            pytest.skip(f"{getattr(call, '__name__', call)} is not implemented in this build yet")
        raise


@pytest.fixture(scope="session")
def example_profile(files):
    if not EXAMPLE_PROFILE.exists():
        pytest.skip(f"{EXAMPLE_PROFILE} is not in this tree")
    return EXAMPLE_PROFILE


def _find_tool():
    named = os.environ.get("TAVU_PROF")
    if named:
        return pathlib.Path(named)
    for candidate in (BUILD_DIR / "tools" / "tavu-prof" / "tavu-prof", BUILD_DIR / "bin" / "tavu-prof"):
        if candidate.exists():
            return candidate
    found = shutil.which("tavu-prof")
    return pathlib.Path(found) if found else None


class Tool:
    """Runs tavu-prof and parses its JSON output."""

    def __init__(self, path):
        self.path = path

    def run(self, *arguments, check=True):
        completed = subprocess.run(
            [str(self.path), *map(str, arguments)], capture_output=True, text=True
        )
        if check and completed.returncode != 0:
            raise AssertionError(
                f"tavu-prof {' '.join(map(str, arguments))} exited with "
                f"{completed.returncode}: {completed.stderr}"
            )
        return completed

    def json(self, *arguments):
        return json.loads(self.run(*arguments, "--format", "json").stdout)


@pytest.fixture(scope="session")
def tool(files):
    path = _find_tool()
    if path is None:
        pytest.skip("tavu-prof is not built in this tree")
    return Tool(path)
