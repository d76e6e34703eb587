"""The README's Python examples ("From Python", "Phase efficiency") run as written, from the root
of the source tree."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import tavu_profile
from conftest import SOURCE_DIR


def readme_example(title="From Python"):
    text = (SOURCE_DIR / "README.md").read_text()
    section = text.split(f"\n## {title}\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 1, "the section holds one Python example"
    return blocks[0]


def run_example(title, folder):
    # Run in a scratch folder that sees the tree's examples/, so the pictures land there.
    (folder / "examples").symlink_to(SOURCE_DIR / "examples")
    package_root = pathlib.Path(tavu_profile.__file__).resolve().parents[1]
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(package_root), *filter(None, [os.environ.get("PYTHONPATH")])]))
    completed = subprocess.run([sys.executable, "-c", readme_example(title)], cwd=folder,
                               capture_output=True, text=True, env=environment)
    assert completed.returncode == 0, completed.stderr
    return completed


def test_readme_example_runs_as_written(example_profile, tmp_path):
    completed = run_example("From Python", tmp_path)
    assert completed.stdout.startswith("<tavu_profile.Profile: ")
    assert "phase_cycles" in completed.stdout
    assert (tmp_path / "timeline.png").read_bytes().startswith(b"\x89PNG")


def test_readme_columnar_pandas_example_runs_where_pyarrow_is(example_profile, tmp_path):
    # pandas reads Parquet through pyarrow, which Debian 12 does not package: the example runs
    # only where it is installed.
    pytest.importorskip("pyarrow")
    tavu_profile.read(SOURCE_DIR / "examples/profiles/example.json").write(
        tmp_path / "example.parquet")
    completed = run_example("The columnar form", tmp_path)
    assert completed.stdout.strip()


def test_readme_phase_efficiency_example_runs_as_written(example_profile, tmp_path):
    completed = run_example("Phase efficiency", tmp_path)
    assert "parallel_efficiency" in completed.stdout
    for picture in ("phase-efficiency.png", "tile-heatmap.png"):
        assert (tmp_path / picture).read_bytes().startswith(b"\x89PNG")
