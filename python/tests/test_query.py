"""Profile.query: the command line's vocabulary, results against an independent model, frames,
and the errors for bad arguments."""

import random

import pandas as pd
import pytest

import model

GROUP_FIELDS = ["sample_count", "tile_count", "phase_count", "phase_cycles", "phase_ms",
                "work_cycles", "average_active_tiles", "mean_cycles", "p50_cycles",
                "p95_cycles", "maximum_cycles", "first_offset", "last_offset"]


def random_options(rng, frame):
    """A random query over the columns the model can see (no metadata)."""
    options = {}
    if rng.random() < 0.7:
        options["group_by"] = rng.choice(["kind", "kernel", "operation", "phase", "tile"])
    if rng.random() < 0.5:
        options["sort"] = rng.choice(["phase-cycles", "busy-cycles", "work-cycles",
                                      "maximum-cycles", "samples", "name"])
    if rng.random() < 0.3:
        options["kind"] = rng.choice(model.KIND_NAMES)
    if rng.random() < 0.2:
        options["kernel"] = rng.choice(list(frame["kernel"].cat.categories))
    if rng.random() < 0.2:
        operation = rng.choice(list(frame["operation"].cat.categories))
        options["operation"] = operation[: rng.randrange(len(operation) + 1)]
    if rng.random() < 0.3:
        options["tiles"] = set(rng.sample(sorted(set(map(int, frame["physical_tile"]))), 2))
    if rng.random() < 0.3:
        options["phases"] = {rng.randrange(8) for _ in range(2)}
    if rng.random() < 0.3:
        # Single instances beside whole phases.
        options["phases"] = options.get("phases", set()) | {(rng.randrange(8), rng.randrange(3))}
    last = int((frame["offset"] + frame["duration"]).max()) + 1
    if rng.random() < 0.2:
        options["at"] = rng.randrange(last)
    if rng.random() < 0.2:
        options["start"] = rng.randrange(last)
    if rng.random() < 0.2:
        options["end"] = options.get("start", 0) + 1 + rng.randrange(last)
    if rng.random() < 0.3:
        options["shared_clock"] = True
    if rng.random() < 0.3:
        options["limit"] = rng.randrange(5)
    if rng.random() < 0.5:
        options["samples"] = rng.randrange(12)
    return options


def test_query_matches_model(small):
    rng = random.Random(20261217)
    frames = {clock: small.samples(shared_clock=clock) for clock in (False, True)}
    for _ in range(60):
        options = random_options(rng, frames[False])
        frame = frames[options.get("shared_clock", False)]
        expected = model.query(frame, small.clock_hz, **options)
        got = small.query(**options).to_dict()
        assert got["matched_sample_count"] == expected["matched_sample_count"], options
        assert [g["name"] for g in got["groups"]] == [g["name"] for g in expected["groups"]], options
        for group, want in zip(got["groups"], expected["groups"]):
            assert {f: group[f] for f in GROUP_FIELDS} == pytest.approx(
                {f: want[f] for f in GROUP_FIELDS}), (options, group["name"])
        listed = [{k: s[k] for k in expected["samples"][0]} for s in got["samples"]] \
            if expected["samples"] else got["samples"]
        assert listed == expected["samples"], options


def test_result_fields_and_views(small):
    result = small.query(group_by="phase", at=1000, samples=2, limit=3)
    as_dict = result.to_dict()
    for field in ("clock_hz", "tile_count", "sample_count", "matched_sample_count",
                  "profile_span_cycles", "profile_span_ms", "at_offset"):
        assert getattr(result, field) == as_dict[field]
    assert result.at_offset == 1000 and small.query().at_offset is None
    assert [g.name for g in result.groups] == [g["name"] for g in as_dict["groups"]]
    group = result.groups[0]
    assert group.dimensions == as_dict["groups"][0]["dimensions"]
    assert list(group.dimensions) == ["epoch", "phase"]
    assert group.name == f"phase {group.dimensions['phase']}/{group.dimensions['epoch']}"
    del result  # the views keep the result alive
    assert group.sample_count >= 1 and "Group('phase" in repr(group)


def test_groups_frame(small):
    result = small.query(group_by="tile", sort="name")
    frame = result.groups_frame()
    assert list(frame["name"]) == [g.name for g in result.groups]
    assert list(frame["physicalTile"]) == [g.dimensions["physicalTile"] for g in result.groups]
    assert frame["sample_count"].sum() == result.matched_sample_count
    for field in GROUP_FIELDS:
        assert list(frame[field]) == [getattr(g, field) for g in result.groups]
    assert str(frame["phase_cycles"].dtype) == "int64" == str(frame["p95_cycles"].dtype)
    assert str(frame["mean_cycles"].dtype) == "float64"
    empty = small.query(limit=0).groups_frame()
    assert len(empty) == 0 and "work_cycles" in empty.columns
    # The grouping's dimension columns are there without groups too, as in the tool's CSV.
    for group_by, dimensions in [("kernel", []), ("phase", ["epoch", "phase"]),
                                 ("metadata", ["metadataKey", "metadataValue"])]:
        columns = list(small.query(group_by=group_by, metadata_key="dtype",
                                   limit=0).groups_frame().columns)
        assert columns[:1 + len(dimensions)] == ["name"] + dimensions
        assert columns[1 + len(dimensions)] == "sample_count"


def test_samples_frame(small):
    result = small.query(kind="compute", samples=25)
    frame = result.samples_frame()
    assert len(frame) == 25
    assert list(frame.columns) == ["physical_tile", "offset", "duration", "phase", "epoch", "kind",
                                   "operation", "kernel", "metadata"]
    assert str(frame["offset"].dtype) == "int64" == str(frame["duration"].dtype)
    assert str(frame["kernel"].dtype) == "category"
    for row, sample in zip(frame.itertuples(index=False), result.samples):
        assert (row.physical_tile, row.offset, row.duration, row.kind, row.kernel, row.operation,
                row.metadata) == (sample.physical_tile, sample.offset, sample.duration,
                                  sample.kind, sample.kernel, sample.operation, sample.metadata)
    assert all(isinstance(pair, tuple) for pairs in frame["metadata"] for pair in pairs)
    assert list(frame["duration"]) == sorted(frame["duration"], reverse=True)


def test_metadata_filters_and_grouping(small):
    by_dtype = {g.name: g for g in small.query(group_by="metadata", metadata_key="dtype").groups}
    assert by_dtype["f16"].dimensions == {"metadataKey": "dtype", "metadataValue": "f16"}
    f16 = by_dtype["f16"].sample_count
    for filters in (["dtype=f16"], [("dtype", "f16")], {"dtype": "f16"}, [["dtype", "f16"]]):
        assert small.query(metadata=filters).matched_sample_count == f16, filters
    with_dtype = sum(g.sample_count for name, g in by_dtype.items() if name != "(missing)")
    for filters in (["dtype"], [("dtype", None)], {"dtype": None}):
        assert small.query(metadata=filters).matched_sample_count == with_dtype, filters
    assert small.query(metadata=["dtype=f16", "dtype=f32"]).matched_sample_count == 0
    # Split at the first "=" only.
    assert small.query(metadata=["dtype==f16"]).matched_sample_count == 0


def test_numpy_integers_and_single_numbers_are_accepted(small):
    import numpy as np
    tile = int(small.physical_tiles[1])
    expected = small.query(tiles=[tile]).to_dict()
    assert small.query(tiles=tile).to_dict() == expected
    assert small.query(tiles=np.array([tile], dtype=np.uint32)).to_dict() == expected
    assert small.query(limit=np.int64(2)).to_dict() == small.query(limit=2).to_dict()


def _escaped(text):
    import re
    return re.escape(text)


@pytest.mark.parametrize(
    "arguments, error, text",
    [
        ({"group_by": "colour"}, ValueError,
         "group_by: 'colour' is not one of kind, kernel, operation, phase, tile, metadata"),
        ({"sort": "phase_cycles"}, ValueError,
         "sort: 'phase_cycles' is not one of busy-cycles, work-cycles, maximum-cycles, samples, "
         "name, phase-cycles"),
        ({"kind": "Compute"}, ValueError,
         "kind: 'Compute' is not one of exchange, compute, synchronization, idle"),
        ({"tiles": [3, -1]}, ValueError, "tiles: -1 is out of range (0 to 4294967295)"),
        ({"phases": [2**32]}, ValueError, "phases: 4294967296 is out of range (0 to 4294967295)"),
        ({"at": -5}, ValueError, "at: -5 is out of range (0 to 18446744073709551615)"),
        ({"at": 2**64}, ValueError, "at: 18446744073709551616 is out of range"),
        ({"limit": -1}, ValueError, "limit: -1 is out of range"),
        ({"samples": -1}, ValueError, "samples: -1 is out of range"),
        ({"samples": 2.0}, TypeError, "samples: expected an integer, got float"),
        ({"tiles": "3"}, TypeError, "tiles: expected an integer or an iterable of integers, got str"),
        ({"group_by": 3}, TypeError, "group_by: expected a str, got int"),
        ({"kernel": 7}, TypeError, "kernel: expected a str, got int"),
        ({"metadata": "dtype=f16"}, TypeError, "metadata: expected"),
        ({"metadata": [("a", "b", "c")]}, TypeError, "metadata: expected"),
    ],
)
def test_bad_arguments_name_the_argument(small, arguments, error, text):
    with pytest.raises(error, match=_escaped(text)):
        small.query(**arguments)


def test_texts_pass_byte_for_byte(small):
    # An empty kernel selects steps without a kernel; group "(no kernel)" holds exactly them.
    no_kernel = {g.name: g for g in small.query().groups}["(no kernel)"].sample_count
    assert small.query(kernel="").matched_sample_count == no_kernel
    assert small.query(kernel=b"").matched_sample_count == no_kernel
    assert small.query(operation="").matched_sample_count == small.query().matched_sample_count
    assert small.query(kernel="no such kernel\0").matched_sample_count == 0
