"""Profile.phases: the result's frames agree with its dict, the dict's shape and order, and the
errors for bad arguments. Its figures are the library's (checked against the tool's JSON in
test_tool.py and against a brute-force model in the C++ tests)."""

import pytest

import tavu_profile

FIGURES = ["samples", "tiles", "start", "end", "window", "compute", "exchange", "synchronization",
           "idle", "max_compute", "critical_tile", "mean_compute", "load_balance",
           "communication_efficiency", "parallel_efficiency", "lost_cycles", "min_compute",
           "min_compute_tile", "median_compute"]
TILE_FIGURES = ["tile", "samples", "first", "last", "compute", "exchange", "synchronization",
                "idle"]


@pytest.fixture(scope="module")
def repeated():
    """A profile long enough that its phases repeat in several epochs."""
    return tavu_profile.generate(tiles=4, steps=1000, seed=3)


def test_frames_hold_what_the_dict_holds(small):
    result = small.phases(per_tile=True)
    data = result.to_dict()
    assert list(data) == ["samples", "instances", "total", "phases"]
    assert list(data["total"]) == FIGURES
    assert data["total"] == result.total
    assert result.samples == data["samples"] == data["total"]["samples"]
    assert result.instances == data["instances"] == len(data["phases"]) > 1

    frame = result.instances_frame()
    assert list(frame.columns) == ["phase", "epoch"] + FIGURES
    assert str(frame["phase"].dtype) == "int64" == str(frame["lost_cycles"].dtype)
    rows = frame.to_dict("records")
    assert [{k: v for k, v in p.items() if k != "per_tile"} for p in data["phases"]] == rows
    lost = [row["lost_cycles"] for row in rows]
    assert lost == sorted(lost, reverse=True)

    tiles = result.tiles_frame()
    assert list(tiles.columns) == ["phase", "epoch"] + TILE_FIGURES
    assert tiles.to_dict("records") == [
        {"phase": p["phase"], "epoch": p["epoch"], **tile}
        for p in data["phases"] for tile in p["per_tile"]]
    for p in data["phases"]:
        assert sum(t["compute"] for t in p["per_tile"]) == p["compute"]
        assert max(t["compute"] for t in p["per_tile"]) == p["max_compute"]


def test_selection_limit_and_nothing_selected(small, repeated):
    everything = repeated.phases()
    worst = everything.to_dict()["phases"][0]
    instance = repeated.phases(phases=[(worst["phase"], worst["epoch"])]).to_dict()
    assert instance["instances"] == 1
    assert instance["phases"][0] == worst
    whole = repeated.phases(phases=worst["phase"]).instances_frame()
    assert len(whole) > 1 and set(whole["phase"]) == {worst["phase"]}
    assert small.phases(limit=0).to_dict() == small.phases().to_dict()  # 0 lists all, as the tool
    limited = small.phases(limit=2)
    assert limited.instances == small.phases().instances and len(limited.instances_frame()) == 2
    assert "per_tile" not in limited.to_dict()["phases"][0]

    nothing = small.phases(tiles=[4_000_000_000])
    assert nothing.to_dict() == {"samples": 0, "instances": 0, "total": None, "phases": []}
    assert nothing.total is None and len(nothing.instances_frame()) == 0
    assert len(small.phases(tiles=[4_000_000_000], per_tile=True).tiles_frame()) == 0
    assert "nothing selected" in repr(nothing)


@pytest.mark.parametrize("arguments, error, message", [
    ({"phases": "3"}, TypeError, "phases: expected a phase number, a (phase, epoch) pair"),
    ({"phases": [(1, "x")]}, TypeError, "phases: expected an integer, got str"),
    ({"phases": [(1, 2, 3)]}, TypeError, "got an item of type tuple"),
    ({"phases": [(1, 2**32)]}, ValueError, "phases: 4294967296 is out of range"),
    ({"tiles": -1}, ValueError, "tiles: -1 is out of range"),
    ({"limit": -1}, ValueError, "limit: -1 is out of range"),
])
def test_bad_arguments_name_themselves(small, arguments, error, message):
    with pytest.raises(error, match=message.replace("(", r"\(").replace(")", r"\)")):
        small.phases(**arguments)


def test_tiles_frame_needs_per_tile(small):
    with pytest.raises(ValueError, match=r"per_tile=True"):
        small.phases().tiles_frame()


def test_query_selects_single_phase_instances(repeated):
    frame = repeated.samples()
    phase, epoch = (int(v) for v in frame[frame["epoch"] > 0][["phase", "epoch"]].iloc[0])
    by_instance = repeated.query(group_by="phase", phases=[(phase, epoch)]).to_dict()
    assert [g["name"] for g in by_instance["groups"]] == [f"phase {phase}/{epoch}"]
    by_phase = repeated.query(group_by="phase", phases=phase).to_dict()
    assert len(by_phase["groups"]) > 1
    assert {g["name"] for g in by_phase["groups"]} == {
        f"phase {phase}/{e}" for e in set(frame[frame["phase"] == phase]["epoch"])}
