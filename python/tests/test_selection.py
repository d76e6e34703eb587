"""What a user's second day asked of selections and comparisons: selections that match nothing
warn with the nearest names, a query takes a window of the timeline, a diff puts per-call
slowdowns first, and phases list the stragglers."""

import json
import warnings

import pytest

import tavu_profile


def _warnings(call):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = call()
    return result, [str(w.message) for w in caught if w.category is tavu_profile.SelectionWarning]


def test_selections_that_match_nothing_warn_with_the_nearest_names(small):
    kernel = next(g.name for g in small.query(kind="compute").groups if g.name != "(no kernel)")
    typo = kernel[:2] + kernel[3:]  # one character left out
    cases = [
        (lambda: small.query(kernel=typo),
         [f"kernel: {typo!r} matches no kernel in the profile; did you mean {kernel!r}"]),
        (lambda: small.query(phases=[99, (1, 77)], tiles=[123456]),
         ["tiles: 123456 matches no tile in the profile",
          "phases: 99 matches no phase in the profile; did you mean",
          "phases: (1, 77) matches no phase instance in the profile; did you mean (1, 0)?"]),
        (lambda: small.query(metadata={"blok": "3"}),
         ["metadata: 'blok=3' matches no metadata name in the profile; did you mean 'block'?"]),
        (lambda: small.phases(phases=[(2, 9)]),
         ["phases: (2, 9) matches no phase instance in the profile; did you mean (2, 0)?"]),
        (lambda: small.exchange(phases=[99]), ["phases: 99 matches no phase in the profile"]),
        (lambda: tavu_profile.diff(small, small, kernel=typo),
         [f"kernel: {typo!r} matches no kernel in profile a", f"in profile b"]),
        (lambda: small.query(kernel=kernel, operation=""), []),
    ]
    for call, expected in cases:
        result, messages = _warnings(call)
        assert len(messages) == len(expected), messages
        for message, start in zip(messages, expected):
            assert start in message, messages
    # The answer is the empty one, and a warning filter can make the warning an error.
    assert _warnings(lambda: small.query(kernel=typo))[0].matched_sample_count == 0
    with warnings.catch_warnings():
        warnings.simplefilter("error", tavu_profile.SelectionWarning)
        with pytest.raises(tavu_profile.SelectionWarning):
            small.query(kernel=typo)


def test_a_window_selects_the_samples_that_overlap_it(small):
    frame = small.samples()
    end = frame.offset + frame.duration
    start, stop = 1000, 9000
    inside = ((frame.offset < stop) & (end > start) & (frame.duration > 0)).sum()
    result = small.query(start=start, end=stop)
    assert result.matched_sample_count == inside
    assert (result.from_offset, result.to_offset) == (start, stop)
    assert result.query == {"start": start, "end": stop}
    assert small.query(**result.query).to_dict() == result.to_dict()
    # Times convert with the clock: a start rounds down to the cycle running at it, an end up.
    cycle_ns = 1e9 / small.clock_hz
    assert small.query(start="1us").from_offset == int(1000 / cycle_ns)
    assert small.query(end="1us").to_offset == -(-1000 * small.clock_hz // 10**9)
    for arguments, text in [({"start": 5, "end": 5}, "end: 5 is not after start"),
                            ({"start": "5 us"}, "start: '5 us' is neither")]:
        with pytest.raises(ValueError, match=text):
            small.query(**arguments)


def _profile(path, softmax, busy_calls, rare):
    samples, at = [], 0
    for kernel, length, count in [("softmax", softmax, 20), ("busy", 50, busy_calls),
                                  ("rare", rare, 2)]:
        for _ in range(count):
            samples.append({"start": at, "end": at + length, "kind": "compute", "kernel": kernel})
            at += length
    path.write_text(json.dumps({"format": "tavu-profile", "version": 1, "clock_hz": 10**9,
                                "tiles": [{"physical_tile": 0, "samples": samples}]}))
    return tavu_profile.read(path)


def test_diff_puts_per_call_slowdowns_first(files):
    before = _profile(files / "before.json", 100, 20, 10)
    after = _profile(files / "after.json", 125, 60, 30)

    def names(**options):
        return [row["name"] for row in tavu_profile.diff(before, after, **options).to_dict()["groups"]]

    assert names() == ["softmax", "busy", "rare"]
    assert names(sort="busy-cycles") == ["busy", "softmax", "rare"]
    assert names(sort="mean") == ["rare", "softmax", "busy"]
    assert names(min_samples=2) == ["rare", "softmax", "busy"]
    result = tavu_profile.diff(before, after)
    assert (result.order, result.metric) == ("slowdown", "phase_cycles")
    frame = result.groups_frame()
    assert frame.set_index("name")["within_noise"].to_dict() == {
        "softmax": False, "busy": False, "rare": True}
    with pytest.raises(ValueError, match="sort: 'fastest' is not one of slowdown, mean, p50"):
        tavu_profile.diff(before, after, sort="fastest")


def test_phases_list_the_spread_and_the_stragglers(small):
    result = small.phases(stragglers=2, per_tile=True, limit=3)
    stragglers = result.stragglers_frame()
    instances = result.instances_frame()
    for instance, tiles in zip(result.to_dict()["phases"], instances.itertuples(index=False)):
        computes = sorted(t["compute"] for t in instance["per_tile"])
        assert tiles.min_compute == computes[0]
        assert tiles.median_compute == computes[(len(computes) - 1) // 2]
        assert [t["tile"] for t in instance["slowest"]] == [
            t["tile"] for t in instance["per_tile"][:2]]
        rows = stragglers[(stragglers.phase == instance["phase"])
                          & (stragglers.epoch == instance["epoch"])]
        assert list(rows.end) == ["slowest"] * 2 + ["fastest"] * len(instance["fastest"])
        assert list(rows.tile) == [t["tile"] for t in instance["slowest"] + instance["fastest"]]
    assert result.options["stragglers"] == 2
    with pytest.raises(ValueError, match="stragglers_frame: the stragglers were not asked for"):
        small.phases().stragglers_frame()
