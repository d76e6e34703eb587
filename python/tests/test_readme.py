"""The README's "From Python" example runs as written, from the root of the source tree."""

import os
import pathlib
import re
import subprocess
import sys

import tavu_profile
from conftest import SOURCE_DIR


def readme_example():
    text = (SOURCE_DIR / "README.md").read_text()
    section = text.split("\n## From Python\n", 1)[1].split("\n## ", 1)[0]
    blocks = re.findall(r"```python\n(.*?)```", section, re.S)
    assert len(blocks) == 1, "the section holds one Python example"
    return blocks[0]


def test_readme_example_runs_as_written(example_profile, tmp_path):
    # Run in a scratch folder that sees the tree's examples/, so the picture lands there.
    (tmp_path / "examples").symlink_to(SOURCE_DIR / "examples")
    package_root = pathlib.Path(tavu_profile.__file__).resolve().parents[1]
    environment = dict(os.environ, PYTHONPATH=os.pathsep.join(
        [str(package_root), *filter(None, [os.environ.get("PYTHONPATH")])]))
    completed = subprocess.run([sys.executable, "-c", readme_example()], cwd=tmp_path,
                               capture_output=True, text=True, env=environment)
    assert completed.returncode == 0, completed.stderr
    assert completed.stdout.startswith("<tavu_profile.Profile: ")
    assert "phase_cycles" in completed.stdout
    assert (tmp_path / "timeline.png").read_bytes().startswith(b"\x89PNG")
