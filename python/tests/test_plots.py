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


def test_plot_groups_draws_busy_and_work_bars_largest_first(small):
    result = small.query(group_by="kernel", sort="name")
    ax = tavu_profile.plot_groups(result)
    ordered = sorted(result.groups, key=lambda g: g.phase_cycles, reverse=True)
    assert bar_count(ax) == 2 * len(ordered)
    assert [label.get_text() for label in ax.get_yticklabels()] == [g.name for g in ordered]
    widths = sorted((p.get_width() for p in ax.patches), reverse=True)
    assert widths[0] == max(g.work_cycles for g in ordered)

    figure, given = plt.subplots()
    assert tavu_profile.plot_groups(small.query(limit=0), ax=given) is given
    assert bar_count(given) == 0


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
