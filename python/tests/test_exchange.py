"""Profile.exchange against a cycle-by-cycle model of the activities in the written file."""

import json

import pytest


def roles_by_cycle(activities, window):
    """The five role counts of one exchange window, one cycle at a time."""
    send = receive = both = busy = idle = 0
    for cycle in range(window):
        open_kinds = {kind for kind, start, end in activities if start <= cycle < end}
        send += "send" in open_kinds
        receive += "receive" in open_kinds
        both += {"send", "receive"} <= open_kinds
        busy += "partner_busy" in open_kinds
        idle += not open_kinds
    return send, receive, both, busy, idle


ROLES = ["send", "receive", "simultaneous", "partner_busy", "idle"]


@pytest.fixture(scope="module")
def exchange_ready(small):
    if small.exchange().tiles.empty:
        pytest.skip("this build has no exchange report yet")


@pytest.mark.parametrize("selection", [{}, {"tiles": "first two"}, {"phases": [1, 3]}])
def test_exchange_matches_cycle_model(small, files, exchange_ready, selection):
    path = files / "exchange.json"
    small.write(path)
    document = json.loads(path.read_text())
    if selection.get("tiles") == "first two":
        selection = {"tiles": [int(t) for t in small.physical_tiles[:2]]}
    tiles = set(selection.get("tiles", ()))
    phases = set(selection.get("phases", ()))

    expected_steps = []
    for t, tile in enumerate(document["tiles"]):
        if tiles and tile["physical_tile"] not in tiles:
            continue
        for s, sample in enumerate(tile["samples"]):
            if sample["kind"] != "exchange" or (phases and sample.get("phase", 0) not in phases):
                continue
            exchange = sample.get("exchange", {"event_cycles": 0, "activities": []})
            counts = roles_by_cycle(exchange["activities"], exchange["event_cycles"])
            expected_steps.append((tile["physical_tile"], t, s, *counts, exchange["event_cycles"]))

    result = small.exchange(**selection, steps=True)
    steps = result.steps[["physical_tile", "tile_index", "sample_index", *ROLES, "event_cycles"]]
    assert [tuple(map(int, row)) for row in steps.itertuples(index=False)] == expected_steps
    assert result.steps_counted == len(expected_steps)
    total = result.total
    assert [getattr(total, role) for role in ROLES] == [
        sum(step[3 + i] for step in expected_steps) for i in range(5)]
    assert total.window == sum(step[-1] for step in expected_steps)
    # Per tile: every selected tile in file order, its rows summing to the total.
    selected = [t for t in small.physical_tiles if not tiles or int(t) in tiles]
    assert list(result.tiles["physical_tile"]) == selected
    assert [int(result.tiles[role].sum()) for role in ROLES] == [getattr(total, r) for r in ROLES]
    assert str(result.tiles["send"].dtype) == "int64" == str(result.tiles["window"].dtype)
    assert small.exchange(**selection).steps.empty
