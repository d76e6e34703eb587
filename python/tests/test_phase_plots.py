"""The phase efficiency pictures: the compute bins against a brute-force count, what each plot
draws, and the pictures saved (to <build>/test-plots) for a look."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import tavu_profile  # noqa: E402
from conftest import BUILD_DIR  # noqa: E402


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture(scope="module")
def pictures():
    folder = BUILD_DIR / "test-plots"
    folder.mkdir(parents=True, exist_ok=True)
    return folder


def brute_force_bins(profile, tiles, phases, shared_clock, bins):
    """Every compute sample's overlap with every bin, one sample and one bin at a time."""
    frame = profile.samples(shared_clock=shared_clock)
    frame = frame[frame["duration"] > 0]
    if tiles is not None:
        frame = frame[frame["physical_tile"].isin(tiles)]
    if phases:
        frame = frame[[int(p) in phases or (int(p), int(e)) in phases
                       for p, e in zip(frame["phase"], frame["epoch"])]]
    rows = sorted(set(int(t) for t in frame["physical_tile"]))
    start = int(frame["offset"].min())
    end = int((frame["offset"].astype("int64") + frame["duration"]).max())
    width = max(1, -(-(end - start) // bins))
    cycles = np.zeros((len(rows), bins), dtype=np.int64)
    for tile, offset, duration, kind in zip(frame["physical_tile"], frame["offset"],
                                            frame["duration"], frame["kind"]):
        if kind != "compute":
            continue
        first, last = int(offset) - start, int(offset) + int(duration) - start
        for b in range(bins):
            overlap = min(last, (b + 1) * width) - max(first, b * width)
            if overlap > 0:
                cycles[rows.index(int(tile)), b] += overlap
    return cycles, rows, start, width


@pytest.mark.parametrize("tiles, phases, shared_clock, bins", [
    (None, (), False, 37),
    (None, (), True, 1),
    ("two", [1, (2, 0)], False, 50),
    (None, [(0, 0)], True, 2000),  # bins shorter than most samples
])
def test_compute_bins_equal_a_brute_force_count(small, tiles, phases, shared_clock, bins):
    if tiles == "two":
        tiles = [int(t) for t in small.physical_tiles[1:3]]
    got = tavu_profile.tile_compute_bins(small, tiles=tiles, phases=phases,
                                         shared_clock=shared_clock, bins=bins)
    want = brute_force_bins(small, tiles, phases, shared_clock, bins)
    assert got[0].dtype == np.int64
    np.testing.assert_array_equal(got[0], want[0])
    assert [int(t) for t in got[1]] == want[1] and got[2:] == want[2:]


def test_plot_phases_shows_the_worst_instances(small, pictures):
    result = small.phases(tiles=[int(t) for t in small.physical_tiles[:4]], phases=[0, 1, (2, 0)])
    figure = tavu_profile.plot_phases(result, top=3)
    figure.savefig(pictures / "phases.png", dpi=90)
    left, right = figure.axes[:2]
    worst = result.to_dict()["phases"][:3]
    names = [f"{p['phase']}/{p['epoch']}" for p in worst]
    assert [label.get_text() for label in left.get_yticklabels()] == names
    assert len(left.patches) == 3 * len(worst)       # three efficiencies per instance
    assert len(right.patches) == 4 * len(worst)      # four kinds of loss per instance
    # The stacked widths of an instance add up to its lost cycles where no samples overlap.
    ends = {}
    for patch in right.patches:
        row = round(patch.get_y() + patch.get_height() / 2)
        ends[row] = max(ends.get(row, 0), patch.get_x() + patch.get_width())
    assert all(p["exchange"] + p["synchronization"] + p["idle"] <= p["lost_cycles"] for p in worst)
    assert [ends[row] for row in range(len(worst))] == [float(p["lost_cycles"]) for p in worst]
    title = figure._suptitle.get_text()
    assert "Worst 3 of" in title and "phases 0 1 2/0" in title and "tiles " in title

    everything = tavu_profile.plot_phases(small.phases())
    assert len(everything.axes[0].get_yticklabels()) == min(20, small.phases().instances)
    with pytest.raises(ValueError, match="top: 0 is out of range"):
        tavu_profile.plot_phases(result, top=0)


def test_plot_tile_heatmap_shows_compute_share_per_tile(small, pictures):
    ax = tavu_profile.plot_tile_heatmap(small, phases=[1, 2], bins=60)
    ax.figure.savefig(pictures / "tile-heatmap.png", dpi=90)
    cycles, rows, start, width = tavu_profile.tile_compute_bins(small, phases=[1, 2], bins=60)
    image = ax.get_images()[0].get_array()
    np.testing.assert_allclose(image, cycles / width)
    assert ax.get_xlabel().startswith("time (\u00b5s)")
    assert ax.get_ylabel() == "physical tile"
    labels = [int(label.get_text()) for label in ax.get_yticklabels()]
    assert labels == sorted(labels) and set(labels) <= set(int(t) for t in rows)
    instances = small.phases(phases=[1, 2]).instances
    assert len(ax.collections[0].get_segments()) == instances  # one line per instance start
    assert "phases 1 2" in ax.get_title() and f"{instances} phase instances" in ax.get_title()
    with pytest.raises(ValueError, match="bins: 0 is out of range"):
        tavu_profile.plot_tile_heatmap(small, bins=0)


def test_heatmap_of_a_whole_device_is_one_image(pictures):
    device = tavu_profile.generate(tiles=1472, steps=30, seed=4)
    ax = tavu_profile.plot_tile_heatmap(device)
    ax.figure.savefig(pictures / "tile-heatmap-1472.png", dpi=90)
    assert ax.get_images()[0].get_array().shape == (1472, 400)
    assert len(ax.get_yticklabels()) <= 22
    width, height = ax.figure.get_size_inches()
    assert height <= 9.0 and width <= 12.0
