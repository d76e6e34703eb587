"""The phase efficiency pictures: the compute bins against a brute-force count, what each plot
draws, and the pictures saved (to <build>/test-plots) for a look."""

import re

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
    # Lost tile-cycles read as whole numbers with an SI prefix, with no "1e5" apart from them.
    figure.canvas.draw()
    assert right.xaxis.get_offset_text().get_text() == ""
    assert right.get_xlim()[1] > 1e4
    assert any(label.get_text().endswith("k") for label in right.get_xticklabels())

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


def test_heatmap_rows_of_tiles_match_a_brute_force_grouping(small):
    """Rows of tiles_per_row consecutive tiles; per bin the least compute of the row's tiles,
    which tile that was (the smallest on ties), and the row's total."""
    cycles, tiles, start, width = tavu_profile.tile_compute_bins(small, bins=30)
    heatmap = small.tile_heatmap(bins=30, max_rows=4)
    assert (heatmap.start, heatmap.bin_cycles, heatmap.tile_count) == (start, width, len(tiles))
    per_row = heatmap.tiles_per_row
    assert per_row == 2 and heatmap.rows == 3
    np.testing.assert_array_equal(heatmap.tiles, tiles)
    for row in range(heatmap.rows):
        group = cycles[row * per_row:(row + 1) * per_row]
        np.testing.assert_array_equal(heatmap.minimum_cycles[row], group.min(axis=0))
        np.testing.assert_array_equal(heatmap.total_cycles[row], group.sum(axis=0))
        np.testing.assert_array_equal(heatmap.least_busy_tile[row],
                                      tiles[row * per_row + group.argmin(axis=0)])
    data = heatmap.to_dict()
    assert list(data) == ["start", "end", "bin_cycles", "bins", "tile_count", "tiles_per_row",
                          "rows"]
    assert data["rows"][1]["tiles"] == [int(t) for t in tiles[2:4]]
    assert data["rows"][1]["minimum_cycles"] == heatmap.minimum_cycles[1].tolist()


def plant_idle_tiles(profile, folder, count):
    """The profile with the compute steps of `count` tiles spread over it turned idle, and those
    tiles' physical numbers."""
    import json

    path = folder / "planted.jsonl"
    profile.write(path)
    lines = path.read_text().splitlines()
    tiles = lines[1:]
    chosen = {len(tiles) * (2 * k + 1) // (2 * count) for k in range(count)}
    planted = []
    for index in sorted(chosen):
        tile = json.loads(tiles[index])
        for sample in tile["samples"]:
            if sample["kind"] == "compute":
                sample["kind"] = "idle"
        tiles[index] = json.dumps(tile, separators=(",", ":"))
        planted.append(tile["physical_tile"])
    path.write_text("\n".join(lines[:1] + tiles) + "\n")
    return tavu_profile.read(path), planted


def test_heatmap_of_a_whole_device_shows_every_idle_tile(files, pictures):
    """1472 tiles at the default size: more tiles than pixel rows. Tiles that never compute are
    found in the picture's pixels: each planted tile's row is dark from end to end, and no other
    row is."""
    device, planted = plant_idle_tiles(tavu_profile.generate(tiles=1472, steps=30, seed=4),
                                       files, 8)
    ax = tavu_profile.plot_tile_heatmap(device)
    ax.figure.savefig(pictures / "tile-heatmap-1472.png", dpi=100)
    assert len(ax.get_yticklabels()) <= 22
    width, height = ax.figure.get_size_inches()
    assert height <= 9.0 and width <= 12.0
    rows = ax.get_images()[0].get_array().shape[0]
    per_row = int(re.search(r"each row the least busy of (\d+) tiles", ax.get_title())[1])
    assert rows == -(-1472 // per_row) < 1472

    for dpi in (72, 100):
        ax.figure.set_dpi(dpi)
        ax.figure.canvas.draw()
        pixels = np.asarray(ax.figure.canvas.buffer_rgba())[:, :, :3].astype(int)
        box = ax.get_window_extent()
        top, bottom = pixels.shape[0] - int(box.y1) + 1, pixels.shape[0] - int(box.y0) - 1
        image = pixels[top:bottom, int(box.x0) + 1:int(box.x1) - 1]
        # Bins with no compute are near black in magma; the blue lines of the phase starts are
        # left out of the count.
        dark = ((image.max(axis=2) < 40) | (image[:, :, 2] > 200)).mean(axis=1) > 0.97
        found = [pixel for pixel in range(len(dark)) if dark[pixel]]
        # Where each planted tile's row lies in the picture.
        tiles = sorted(int(t) for t in device.physical_tiles)
        for tile in planted:
            row = tiles.index(tile) // per_row
            y = ax.transData.transform((ax.get_xlim()[0], row))[1]
            pixel = pixels.shape[0] - y - top
            assert any(abs(p - pixel) <= 2 for p in found), (dpi, tile, pixel, found)
        runs = sum(1 for p in found if p - 1 not in found)
        assert runs == len(planted), (dpi, found)
