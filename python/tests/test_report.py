"""Profile.summary and Profile.report: the findings of tavu-prof summary, the page of tavu-prof
report, with each kind of baseline; and what they refuse."""

import json
import re

import pytest

import tavu_profile


def page_data(path):
    """The JSON that a report page carries."""
    text = path.read_text(encoding="utf-8")
    found = re.search(r'<script type="application/json" id="report-data">(.*?)</script>', text,
                      re.S)
    assert found, "the page holds its data"
    return json.loads(found.group(1))


def test_summary_and_page_equal_the_tool(example_profile, tool, tmp_path):
    profile = tavu_profile.read(example_profile)
    findings = profile.summary()
    assert findings == tool.json("summary", example_profile)
    assert findings["worst_instance"]["command"].endswith(str(example_profile))
    assert findings["slower_kernels"] is None

    page = tmp_path / "report.html"
    profile.report(page)
    data = page_data(page)
    assert data["profile"] == str(example_profile)
    assert data["baseline"] is None
    assert data["overview"]["findings"] == findings
    tool.run("report", "-o", tmp_path / "tool.html", example_profile)
    assert page_data(tmp_path / "tool.html")["overview"] == data["overview"]


@pytest.fixture(scope="module")
def runs(tmp_path_factory):
    """Two runs of one program, and the first's calibration database, in memory and in files."""
    folder = tmp_path_factory.mktemp("runs")
    before = tavu_profile.generate(tiles=6, steps=80, seed=11)
    after = tavu_profile.generate(tiles=6, steps=80, seed=11)
    database = tavu_profile.calibrate([before], target="board", build_id="1")
    before.write(folder / "before.json")
    database.write(folder / "before.db.json")
    return before, after, database, folder


def test_every_kind_of_baseline(runs, files):
    before, after, database, folder = runs
    for baseline, kind, name in ((before, "profile", "BASELINE"),
                                 (folder / "before.json", "profile", str(folder / "before.json")),
                                 (database, "calibration database", "BASELINE"),
                                 (str(folder / "before.db.json"), "calibration database",
                                  str(folder / "before.db.json"))):
        findings = after.summary(baseline, tolerance="2%")
        slower = findings["slower_kernels"]
        # The same program: nothing moved.
        assert (slower["slower"], slower["faster"], slower["tolerance"]) == (0, 0, 0.02)
        assert slower["compared"] == len(database.measurements)
        assert name in slower["command"]
        page = folder / "page.html"
        after.report(page, baseline, name="after.json")
        data = page_data(page)
        assert data["profile"] == "after.json"
        assert data["baseline"] == name
        assert data["overview"]["baseline"]["kind"] == kind
        assert (data["overview"]["diff"] is not None) == (kind == "profile")


def test_refusals(runs, files):
    before, after, database, folder = runs
    with pytest.raises(tavu_profile.ProfileError, match="no-such-file"):
        after.summary(folder / "no-such-file.json")
    with pytest.raises(TypeError, match="baseline"):
        after.summary(42)
    with pytest.raises(ValueError, match="tolerance"):
        after.summary(before, tolerance="5")
    with pytest.raises(tavu_profile.ProfileError):
        after.report(folder / "missing-folder" / "page.html")
    assert not (folder / "missing-folder").exists()
