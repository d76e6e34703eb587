"""Profile: counts, span and the samples() frame, checked against an independent model."""

import numpy as np
import pandas as pd
import pytest

import tavu_profile

import model

SAMPLE_COLUMNS = {
    "physical_tile": "uint32", "tile_index": "uint32", "sample_index": "uint32",
    "start": "uint32", "end": "uint32", "offset": "int64", "duration": "int64",
    "kind": "category", "kernel": "category", "operation": "category",
    "phase": "uint32", "epoch": "uint32",
}


def test_counts_span_and_repr(small):
    frame = small.samples()
    assert small.tile_count == 6 and small.sample_count == 360 == len(frame)
    assert small.clock_hz > 0
    assert small.span_cycles == int((frame["offset"] + frame["duration"]).max())
    assert small.span_ms == pytest.approx(small.span_cycles * 1000.0 / small.clock_hz)
    assert small.physical_tiles.dtype == np.uint32
    assert list(small.physical_tiles) == list(frame.drop_duplicates("tile_index")["physical_tile"])
    assert repr(small).startswith("<tavu_profile.Profile: 6 tiles, 360 samples")


@pytest.mark.parametrize("shared_clock", [False, True])
def test_samples_frame_columns_and_placement(small, shared_clock):
    frame = small.samples(shared_clock=shared_clock)
    assert {name: str(dtype) for name, dtype in frame.dtypes.items()} == SAMPLE_COLUMNS
    assert list(frame.columns) == list(SAMPLE_COLUMNS)
    assert list(frame["kind"].cat.categories) == list(model.KIND_NAMES)
    for column in ("kernel", "operation"):
        categories = list(frame[column].cat.categories)
        assert categories == sorted(categories, key=str.encode)
    # Rows in file order: tile by tile, each tile's samples in order.
    assert (frame.groupby("tile_index")["sample_index"].diff().dropna() == 1).all()
    # Offsets and durations follow from the raw counters.
    placed = model.placement(frame, shared_clock)
    got = {(t, i): (o, d) for t, i, o, d in zip(frame["tile_index"], frame["sample_index"],
                                                 frame["offset"], frame["duration"])}
    assert got == placed


def test_arithmetic_on_frames_does_not_wrap(small):
    """Cycles, offsets and counts come as int64 in every frame: subtracting gives negative
    numbers, not 1.8e19. Only samples() keeps unsigned columns: the tiles' wrapping 32-bit
    counters (start, end), and the tile numbers, positions, phase and epoch, to stay small."""
    samples = small.samples()
    assert (samples["offset"] - 10**7).min() < 0
    assert (samples["duration"] - 10**7).min() < 0
    query = small.query(group_by="phase", samples=5)
    phases = small.phases(per_tile=True)
    exchange = small.exchange(steps=True)
    database = tavu_profile.calibrate([small], target="t", build_id="b")
    frames = {
        "samples": samples,
        "groups_frame": query.groups_frame(),
        "samples_frame": query.samples_frame(),
        "instances_frame": phases.instances_frame(),
        "tiles_frame": phases.tiles_frame(),
        "exchange tiles": exchange.tiles,
        "exchange steps": exchange.steps,
        "measurements_frame": database.measurements_frame(),
        "changes_frame": database.check(database, tolerance=0.0).changes_frame(),
        "diff": tavu_profile.diff(small, tavu_profile.generate(tiles=6, steps=60, seed=4))
        .groups_frame(),
    }
    kept = {"physical_tile", "tile_index", "sample_index", "start", "end", "phase", "epoch"}
    for name, frame in frames.items():
        unsigned = {column for column, dtype in frame.dtypes.items()
                    if str(dtype).lower().startswith("uint")}
        assert unsigned <= (kept if name == "samples" else set()), (name, unsigned)
    diff = frames["diff"]
    assert str(diff["a_sample_count"].dtype) == "Int64"
    assert (diff["b_phase_cycles"] - diff["a_phase_cycles"]).min() < 0


def test_generate_is_deterministic_and_sized():
    first = tavu_profile.generate(tiles=3, steps=7, seed=11).samples()
    second = tavu_profile.generate(tiles=3, steps=7, seed=11).samples()
    pd.testing.assert_frame_equal(first, second)
    assert len(tavu_profile.generate(tiles=0, steps=5).samples()) == 0
    empty_tiles = tavu_profile.generate(tiles=4, steps=0)
    assert (empty_tiles.tile_count, empty_tiles.sample_count, empty_tiles.span_cycles) == (4, 0, 0)
    frame = empty_tiles.samples()
    assert list(frame.columns) == list(SAMPLE_COLUMNS) and len(frame) == 0


@pytest.mark.parametrize(
    "arguments, error, text",
    [
        ({"tiles": -1}, ValueError, "tiles: -1 is out of range (0 to 4294967295)"),
        ({"steps": 2**32}, ValueError, "steps: 4294967296 is out of range"),
        ({"seed": 1.5}, TypeError, "seed: expected an integer, got float"),
    ],
)
def test_generate_rejects_bad_arguments(arguments, error, text):
    with pytest.raises(error, match=text.replace("(", r"\(").replace(")", r"\)")):
        tavu_profile.generate(**arguments)


def test_samples_metadata_columns(files):
    path = files / "metadata-columns.json"
    path.write_text(
        '{"format": "tavu-profile", "version": 1, "clock_hz": 1000, "tiles": [{"physical_tile": 3,'
        ' "samples": ['
        '{"start": 0, "end": 5, "kind": "compute", "metadata": [["block", "2"], ["block", "9"]]},'
        '{"start": 5, "end": 9, "kind": "idle", "metadata": [["dtype", "f16"]]},'
        '{"start": 9, "end": 12, "kind": "compute", "metadata": [["phase", "x"], ["block", "10"]]}'
        "]}]}")
    profile = tavu_profile.read(path)
    frame = profile.samples(metadata=["block", "dtype"])
    assert list(frame.columns) == [*SAMPLE_COLUMNS, "block", "dtype"]
    assert str(frame["block"].dtype) == "category" == str(frame["dtype"].dtype)
    # The first entry of a repeated name; a missing value where a sample has none.
    assert frame["block"].tolist()[:1] == ["2"] and pd.isna(frame["block"][1])
    assert frame["block"][2] == "10"
    assert list(frame["block"].cat.categories) == ["10", "2"]
    assert pd.isna(frame["dtype"][0]) and frame["dtype"][1] == "f16"
    assert profile.samples(metadata="dtype")["dtype"].tolist()[1] == "f16"
    prefixed = profile.samples(metadata=["phase", "block"], metadata_prefix="metadata.")
    assert list(prefixed.columns[-2:]) == ["metadata.phase", "metadata.block"]
    assert prefixed["metadata.phase"][2] == "x"
    # The frame's other columns are those of samples() alone.
    pd.testing.assert_frame_equal(frame[list(SAMPLE_COLUMNS)], profile.samples())
    for metadata, error, text in [
        (["phase"], ValueError, "metadata: the column 'phase' would appear twice"),
        (["block", "block"], ValueError, "would appear twice"),
        ([1], TypeError, "metadata: expected metadata names"),
        (None, TypeError, "metadata: expected metadata names"),
    ]:
        with pytest.raises(error, match=text):
            profile.samples(metadata=metadata)


def test_samples_metadata_columns_agree_with_the_records(small):
    # Every sample's "block" against a metadata query that lists all samples of one block value.
    frame = small.samples(metadata=["block"])
    for value in frame["block"].cat.categories[:3]:
        listed = small.query(metadata=[("block", value)], samples=small.sample_count)
        first_value = [dict(reversed(s.metadata)).get("block") for s in listed.samples]
        expected = sum(v == value for v in first_value)
        placed = frame[(frame["duration"] > 0) & (frame["block"] == value)]
        assert len(placed) == expected
