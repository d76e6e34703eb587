"""Plots draw the expected bars and labels (Agg backend, no display)."""

import re
import subprocess
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy  # noqa: E402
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


def test_plot_groups_draws_busy_in_ms_and_work_in_tile_ms(small):
    result = small.query(group_by="phase", kind="compute", sort="name", limit=6)
    busy, work = tavu_profile.plot_groups(result)
    groups = result.groups
    labels = [g.name for g in groups]  # the query's order, the first group at the top
    # Work sums the lengths of samples that run at once on several tiles: tile-milliseconds.
    for ax, field, unit in ((busy, "phase_cycles", "ms"), (work, "work_cycles", "tile-ms")):
        widths = [patch.get_width() for patch in ax.patches]
        assert widths == pytest.approx([getattr(g, field) * 1e3 / small.clock_hz for g in groups])
        assert ax.get_xlabel() == unit and ax.get_title().endswith(f"({unit})")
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
                     "phases": 2},
                    {"group_by": "phase", "phases": [(1, 0), 2]}]:
        result = small.query(**options)
        assert result.query.keys() == options.keys()
        assert small.query(**result.query).to_dict() == result.to_dict()
    assert small.query(tiles=[3, 1]).query == {"tiles": [1, 3]}
    assert small.query(phases=[(4, 1), 2, (1, 0)]).query == {"phases": [2, (1, 0), (4, 1)]}


def test_plot_timeline_draws_one_bar_per_sample(small):
    frame = small.samples()
    tiles = [int(t) for t in small.physical_tiles[:3]]
    ax = tavu_profile.plot_timeline(small, tiles=tiles)
    shown = frame[frame["physical_tile"].isin(tiles) & (frame["duration"] > 0)]
    assert bar_count(ax) == len(shown)
    assert [label.get_text() for label in ax.get_yticklabels()] == [f"tile {t}" for t in sorted(tiles)]
    assert ax.get_xlabel() == "time (\u00b5s)"
    assert ax.get_xlim()[1] == pytest.approx(small.span_cycles * 1e6 / small.clock_hz)
    legend = {text.get_text() for text in ax.get_legend().get_texts()}
    assert legend == set(shown["kind"].astype(str))


def test_plot_timeline_on_the_shared_clock_shows_the_whole_shared_timeline(small):
    frame = small.samples(shared_clock=True)
    end = int((frame["offset"] + frame["duration"]).max())
    assert end > small.span_cycles  # the crop is not 0: the two timelines differ in length
    ax = tavu_profile.plot_timeline(small, shared_clock=True, phase_marks=False)
    scale = 1e6 / small.clock_hz
    assert ax.get_xlim()[1] == pytest.approx(end * scale)
    # No sample is cut at the end: the bars add up to the samples' lengths.
    drawn = sum(max(path.vertices[:, 0]) - min(path.vertices[:, 0])
                for c in ax.collections for path in c.get_paths())
    assert drawn == pytest.approx(int(frame["duration"].sum()) * scale)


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
    lowest = sorted(int(tile) for tile in many.physical_tiles)[:16]
    default = tavu_profile.plot_timeline(many)
    labels = [label.get_text() for label in default.get_yticklabels()]
    assert labels == [f"tile {tile}" for tile in lowest]  # the 16 lowest numbers, in order
    assert default.get_title() == "Timeline of 16 of 40 tiles, coloured by kind"
    assert tavu_profile.plot_timeline(many, tiles=lowest[:3]).get_title() == \
        "Timeline of 3 tiles, coloured by kind"
    with pytest.raises(ValueError, match="color_by: 'colour' is not one of kind, kernel"):
        tavu_profile.plot_timeline(small, color_by="colour")


def legend_styles(ax):
    """{label: (colour, hatch)} of a legend."""
    return {text.get_text(): (tuple(handle.get_facecolor()), handle.get_hatch() or "")
            for text, handle in zip(ax.get_legend().get_texts(), ax.get_legend().legendHandles)}


def test_a_kernel_keeps_its_colour_from_profile_to_profile():
    first = legend_styles(tavu_profile.plot_timeline(
        tavu_profile.generate(tiles=4, steps=80, seed=1), color_by="kernel"))
    second = legend_styles(tavu_profile.plot_timeline(
        tavu_profile.generate(tiles=4, steps=80, seed=2), color_by="kernel"))
    shared = set(first) & set(second) - {"(no kernel)"}
    assert len(shared) >= 3 and set(first) != set(second)
    assert {k: first[k][0] for k in shared} == {k: second[k][0] for k in shared}
    # Within one picture every kernel looks different: a colour, or a colour and a hatch.
    for styles in (first, second, tavu_profile.plots.kernel_styles(
            [f"kernel_{index}" for index in range(100)])):
        assert len(set(styles.values())) == len(styles)


def labels_overlap(ax):
    """Pairs of non-empty top-axis labels whose drawn boxes overlap."""
    ax.figure.canvas.draw()
    boxes = [tick.label2.get_window_extent() for child in ax.child_axes
             for tick in child.xaxis.get_major_ticks() if tick.label2.get_text()]
    return [(a, b) for i, a in enumerate(boxes) for b in boxes[i + 1:] if a.overlaps(b)]


def test_phase_labels_do_not_collide():
    # Instances of this profile begin close together here and there.
    profile = tavu_profile.generate(tiles=16, steps=400, seed=4)
    timeline = tavu_profile.plot_timeline(profile)
    assert labels_overlap(timeline) == []
    lines, labels = phase_marks(timeline)
    named = [text for _, text in labels if text]
    assert len(lines) == len(labels) > len(named) > 5  # every line has a tick; most are named
    heatmap = tavu_profile.plot_tile_heatmap(profile)
    assert labels_overlap(heatmap) == []


def phase_marks(ax):
    """(position in microseconds, label) of the phase-instance lines and their top labels."""
    lines = sorted(line.get_xdata()[0] for line in ax.get_lines())
    labels = []
    for child in ax.child_axes:
        labels += [(tick.get_loc(), tick.label2.get_text()) for tick in child.xaxis.get_major_ticks()]
    return lines, sorted(labels)


def test_plot_timeline_marks_where_each_phase_instance_begins(small):
    frame = small.samples()
    frame = frame[frame["duration"] > 0]
    scale = 1e6 / small.clock_hz
    starts = {}  # brute force: the earliest sample of each (phase, epoch)
    for row in frame.itertuples():
        key = (row.phase, row.epoch)
        starts[key] = min(starts.get(key, row.offset), row.offset)
    want = sorted((offset * scale, f"phase {phase}/{epoch}") for (phase, epoch), offset in starts.items())
    assert len(want) > 2
    lines, labels = phase_marks(tavu_profile.plot_timeline(small))
    assert lines == pytest.approx([x for x, _ in want])
    assert [text for _, text in labels] == [text for _, text in want]

    # In a window only the instances that begin inside it; an instance that began before keeps
    # no line at the window's edge.
    start, end = want[1][0] / scale + 1, want[-1][0] / scale + 1
    lines, _ = phase_marks(tavu_profile.plot_timeline(small, start=int(start), end=int(end)))
    assert lines == pytest.approx([x for x, _ in want[2:]])
    assert phase_marks(tavu_profile.plot_timeline(small, phase_marks=False)) == ([], [])


def test_plot_timeline_window_takes_cycles_or_a_time(small):
    clock = small.clock_hz  # 1.33 GHz
    ax = tavu_profile.plot_timeline(small, start="40us", end="0.1ms")
    assert ax.get_xlim() == pytest.approx((40.0, 100.0))
    same = tavu_profile.plot_timeline(small, start=40 * clock // 10**6, end=100 * clock // 10**6)
    assert bar_count(ax) == bar_count(same)
    with pytest.raises(ValueError, match=r"end: '40us' \(53200 cycles\) is not after start"):
        tavu_profile.plot_timeline(small, start="0.04ms", end="40us")
    with pytest.raises(ValueError, match="start: '1.5' is neither a whole number of cycles"):
        tavu_profile.plot_timeline(small, start="1.5")
    with pytest.raises(ValueError, match=r"end: -1 is out of range"):
        tavu_profile.plot_timeline(small, end=-1)


# (value, cycles at 1.33 GHz rounded down, rounded up); None: refused with ValueError.
TIME_VALUES = [
    (136591, 136591, 136591),
    ("136591", 136591, 136591),
    ("102.7us", 136591, 136591),
    ("0.5ms", 665000, 665000),
    ("2s", 2660000000, 2660000000),
    ("250ns", 332, 333),
    ("1.5\u00b5s", 1995, 1995),
    ("0001us", 1330, 1330),
    ("0.75ns", 0, 1),
    (2.5, 2, 3),
    ("1.5", None, None),
    ("1e3us", None, None),
    ("-1us", None, None),
    ("1 us", None, None),
    (".5us", None, None),
    ("5.us", None, None),
    ("5ks", None, None),
    (-3, None, None),
    (float("nan"), None, None),
]


def test_time_values_convert_exactly_and_as_the_tool_does(small, tool, files):
    """The plots' windows, Profile.query(at=) and diff(at=) read times as the tool's --at does."""
    from tavu_profile._times import to_cycles

    path = files / "time_values.json"
    small.write(path)
    for value, down, up in TIME_VALUES:
        if down is None:
            with pytest.raises(ValueError, match="value"):
                to_cycles(value, small.clock_hz, "value")
            with pytest.raises(ValueError, match="^at: "):
                small.query(at=value)
            continue
        assert (to_cycles(value, small.clock_hz, "value"),
                to_cycles(value, small.clock_hz, "value", round_up=True)) == (down, up), value
        assert small.query(at=value).at_offset == down, value
        if isinstance(value, str):
            assert tool.json("query", "--at", value, path)["at_offset"] == down, value
    with pytest.raises(TypeError, match="^at: expected cycles or a time"):
        small.query(at=[5])
    with pytest.raises(TypeError, match="^at: "):
        small.query(at=True)

    # diff converts a time with each profile's own clock, as the tool's diff does.
    slower = files / "half_clock.json"
    slower.write_text(re.sub(r'("clock_hz"\s*:\s*)\d+', rf"\g<1>{small.clock_hz // 2}",
                             path.read_text(), count=1))
    half = tavu_profile.read(slower)
    assert half.clock_hz == small.clock_hz // 2
    got = tavu_profile.diff(small, half, at="40us", group_by="tile").to_dict()["groups"]
    a = {g.name: g.sample_count for g in small.query(at=40 * small.clock_hz // 10**6, group_by="tile").groups}
    b = {g.name: g.sample_count for g in half.query(at=20 * small.clock_hz // 10**6, group_by="tile").groups}
    assert {g["name"]: g["a"]["sample_count"] for g in got if g["a"]} == a
    assert {g["name"]: g["b"]["sample_count"] for g in got if g["b"]} == b
    assert tool.json("diff", "--at", "40us", "--group-by", "tile", path, slower)["groups"] == got
    with pytest.raises(ValueError, match="clock_hz is 0"):
        to_cycles("1us", 0, "value")
    assert to_cycles("7", 0, "value") == 7
    with pytest.raises(TypeError):
        to_cycles(b"1us", small.clock_hz, "value")
    assert type(to_cycles(numpy.uint64(5), 10, "value", round_up=True)) is int
