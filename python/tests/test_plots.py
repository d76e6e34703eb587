"""Plots draw the expected bars and labels (Agg backend, no display)."""

import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import pytest  # noqa: E402

import tavu_profile  # noqa: E402


def bar_count(ax):
    """Rectangles drawn: bar patches plus the bars inside broken_barh collections."""
    from matplotlib.collections import PolyCollection

    collections = [c for c in ax.collections if isinstance(c, PolyCollection)]
    return len(ax.patches) + sum(len(c.get_paths()) for c in collections)


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def test_matplotlib_is_imported_only_for_a_plot():
    code = "import sys, tavu_profile; assert 'matplotlib' not in sys.modules"
    subprocess.run([sys.executable, "-c", code], check=True)


def test_plot_groups_draws_busy_and_work_in_two_panels_in_ms(small):
    result = small.query(group_by="phase", kind="compute", sort="name", limit=6)
    busy, work = tavu_profile.plot_groups(result)
    groups = result.groups
    labels = [g.name for g in groups]  # the query's order, the first group at the top
    for ax, field in ((busy, "phase_cycles"), (work, "work_cycles")):
        widths = [patch.get_width() for patch in ax.patches]
        assert widths == pytest.approx([getattr(g, field) * 1e3 / small.clock_hz for g in groups])
        assert ax.get_xlabel() == "ms"
        assert ax.get_ylim()[0] > ax.get_ylim()[1]  # inverted: first row on top
    assert [label.get_text() for label in busy.get_yticklabels()] == labels
    assert busy.get_shared_y_axes().joined(busy, work)
    # Each panel has its own scale, so the busy bars stay visible beside work several times larger.
    assert busy.get_xlim()[1] < work.get_xlim()[1]
    assert max(p.get_width() for p in busy.patches) > 0.5 * busy.get_xlim()[1]
    title = busy.figure._suptitle.get_text()
    assert title == ("query(group_by='phase', sort='name', kind='compute', limit=6): "
                     f"{len(groups)} groups")

    figure, given = plt.subplots(1, 2, sharey=True)
    drawn = tavu_profile.plot_groups(small.query(limit=0), ax=given)
    assert list(drawn) == list(given)
    assert bar_count(given[0]) == bar_count(given[1]) == 0
    with pytest.raises(TypeError, match="ax: expected two Axes"):
        tavu_profile.plot_groups(result, ax=given[0])


def test_query_result_repeats_its_query(small):
    for options in [{}, {"group_by": "tile", "tiles": [3, 1], "limit": 2},
                    {"kind": "compute", "metadata": ["dtype=f16", "block"], "kernel": "",
                     "shared_clock": True, "at": 1000, "samples": 3, "operation": "a"},
                    {"group_by": "metadata", "metadata_key": "block", "sort": "samples",
                     "phases": 2}]:
        result = small.query(**options)
        assert result.query.keys() == options.keys()
        assert small.query(**result.query).to_dict() == result.to_dict()
    assert small.query(tiles=[3, 1]).query == {"tiles": [1, 3]}


def test_plot_timeline_draws_one_bar_per_sample(small):
    frame = small.samples()
    tiles = [int(t) for t in small.physical_tiles[:3]]
    ax = tavu_profile.plot_timeline(small, tiles=tiles)
    shown = frame[frame["physical_tile"].isin(tiles) & (frame["duration"] > 0)]
    assert bar_count(ax) == len(shown)
    assert [label.get_text() for label in ax.get_yticklabels()] == [f"tile {t}" for t in tiles]
    assert ax.get_xlabel() == "time (\u00b5s)"
    assert ax.get_xlim()[1] == pytest.approx(small.span_cycles * 1e6 / small.clock_hz)
    legend = {text.get_text() for text in ax.get_legend().get_texts()}
    assert legend == set(shown["kind"].astype(str))


def test_plot_timeline_window_tiles_and_colours(small):
    frame = small.samples()
    start, end = 50_000, 90_000
    figure, given = plt.subplots()
    ax = tavu_profile.plot_timeline(small, start=start, end=end, color_by="kernel", ax=given)
    assert ax is given
    finish = frame["offset"].astype("int64") + frame["duration"].astype("int64")
    inside = frame[(frame["duration"] > 0) & (frame["offset"] < end) & (finish > start)]
    assert bar_count(ax) == len(inside)  # every tile of the small profile (fewer than 16)
    assert len(ax.get_yticklabels()) == small.tile_count
    lowest = min(min(path.vertices[:, 0]) for c in ax.collections for path in c.get_paths())
    assert lowest == pytest.approx(start * 1e6 / small.clock_hz)
    legend = {text.get_text() for text in ax.get_legend().get_texts()}
    kernels = {k or "(no kernel)" for k in inside["kernel"].astype(str)}
    assert legend == kernels

    many = tavu_profile.generate(tiles=40, steps=5)
    assert len(tavu_profile.plot_timeline(many).get_yticklabels()) == 16
    with pytest.raises(ValueError, match="color_by: 'colour' is not one of kind, kernel"):
        tavu_profile.plot_timeline(small, color_by="colour")
