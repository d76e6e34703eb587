"""calibrate(), the database's file form and check()."""

import json

import pytest

import tavu_profile
from conftest import run_or_skip


def test_library_errors_raise_profile_error(small, files):
    with pytest.raises(tavu_profile.ProfileError) as raised:
        tavu_profile.calibrate([], target="t", build_id="b")
    assert str(raised.value) == "at least one profile is required"
    assert (raised.value.reason, raised.value.file, raised.value.line) == (
        "at least one profile is required", "", 0)
    slow = files / "slow-clock.json"
    slow.write_text('{"format": "tavu-profile", "version": 1, "clock_hz": 1000, "tiles": []}')
    with pytest.raises(tavu_profile.ProfileError, match="^profile clock frequencies differ$"):
        tavu_profile.calibrate([small, slow], target="t", build_id="b")
    with pytest.raises(TypeError, match="profiles: expected an iterable"):
        tavu_profile.calibrate("profile.json", target="t", build_id="b")


def test_fields_and_frame(small):
    database = tavu_profile.calibrate([small], target="tavu9", build_id="nightly")
    assert (database.schema_version, database.target, database.build_id, database.clock_hz) == (
        1, "tavu9", "nightly", small.clock_hz)
    frame = database.measurements_frame()
    assert list(frame.columns) == ["kernel", "dimensions", "samples", "minimum_cycles",
                                   "median_cycles", "p95_cycles", "maximum_cycles"]
    assert len(frame) == len(database.measurements) > 0
    keys = [(m.kernel.encode(), sorted((k.encode(), v.encode()) for k, v in m.dimensions.items()))
            for m in database.measurements]
    assert keys == sorted(keys)
    # Every compute sample with a kernel is counted once.
    samples = small.samples()
    assert int(frame["samples"].sum()) == int(
        ((samples["kind"] == "compute") & (samples["kernel"] != "")).sum())
    assert all("invocations" not in m.dimensions and "reason" not in m.dimensions
               for m in database.measurements)


def test_profiles_and_paths_calibrate_alike(small, files):
    other = tavu_profile.generate(tiles=6, steps=60, seed=4)
    paths = [files / "cal-a.json.zst", files / "cal-b.jsonl"]
    small.write(paths[0])
    other.write(paths[1])
    from_profiles = tavu_profile.calibrate([small, other, small], target="t", build_id="b")
    from_paths = tavu_profile.calibrate([paths[0], str(paths[1]), paths[0]], target="t",
                                        build_id="b")
    assert from_profiles == from_paths
    mixed = tavu_profile.calibrate([small, paths[1], paths[0]], target="t", build_id="b")
    assert mixed == from_profiles


def test_database_file_round_trip(small, files):
    database = tavu_profile.calibrate([small], target="t\u00e9", build_id="b\"1")
    path = files / "database.json"
    run_or_skip(database.write, path)
    again = tavu_profile.read_database(path)
    assert again == database
    assert json.loads(path.read_text()) == json.loads(database.to_json())
    document = json.loads(database.to_json())
    assert [m["kernel"] for m in document["measurements"]] == [
        m.kernel for m in database.measurements]
    bad = files / "bad-database.json"
    bad.write_text('{"schema_version": 2}')
    with pytest.raises(tavu_profile.ProfileError, match=str(bad)):
        tavu_profile.read_database(bad)


def test_check_against_itself_and_a_changed_profile(small):
    database = tavu_profile.calibrate([small], target="t", build_id="b")
    same = database.check(database)
    assert (same.passed, same.any_slower, same.changes, same.compared, same.ignored) == (
        True, False, [], len(database.measurements), 0)
    assert (same.clock_differs, same.target_differs, same.build_id_differs) == (False,) * 3
    assert same.fail_on == ("slower",)
    other = tavu_profile.calibrate([tavu_profile.generate(tiles=6, steps=60, seed=9)],
                                   target="t2", build_id="b")
    check = other.check(database, tolerance=0.0)
    assert (check.target_differs, check.build_id_differs) == (True, False)
    frame = check.changes_frame()
    assert list(frame.columns) == ["kernel", "dimensions", "kind", "baseline_median_cycles",
                                   "median_cycles", "relative_change", "baseline_samples",
                                   "samples"]
    assert list(frame["kind"]) == [change.kind for change in check.changes]
    assert set(frame["kind"]) <= {"slower", "faster", "new", "vanished"}
    assert check.any_slower == ("slower" in set(frame["kind"]))
    assert check.passed == (not check.any_slower)
    # Review order: slower (largest rise first), faster (largest fall first), new, vanished.
    order = ["slower", "faster", "new", "vanished"]
    assert list(frame["kind"]) == sorted(frame["kind"], key=order.index)
    for kind, ascending in (("slower", False), ("faster", True)):
        moves = list(frame[frame["kind"] == kind]["relative_change"])
        assert moves == sorted(moves, reverse=not ascending)


def test_check_tolerance_is_written_as_the_tool_takes_it(small):
    database = tavu_profile.calibrate([small], target="t", build_id="b")
    other = tavu_profile.calibrate([tavu_profile.generate(tiles=6, steps=60, seed=9)],
                                   target="t", build_id="b")
    kinds = [[c.kind for c in other.check(database, tolerance=t).changes]
             for t in (0.05, "0.05", "5%")]
    assert kinds[0] == kinds[1] == kinds[2]
    assert other.check(database, tolerance="150%").changes_frame()["kind"].isin(
        ["slower", "new", "vanished"]).all()
    for tolerance, error, message in [
        (5, ValueError, r'^tolerance: 5 is ambiguous: write "5%" for a percentage'),
        (1.0, ValueError, "ambiguous"),
        ("5", ValueError, r'^tolerance: "5" is ambiguous'),
        (-0.1, ValueError, "^tolerance: -0.1 is negative: a tolerance is 0 or more$"),
        ("-1%", ValueError, "negative"),
        (float("nan"), ValueError, "not a tolerance"),
        ("5 %", ValueError, "not a tolerance"),
        (None, TypeError, "tolerance: expected a str"),
        (True, TypeError, "tolerance: expected a str"),
    ]:
        with pytest.raises(error, match=message):
            database.check(database, tolerance=tolerance)


def test_check_fail_on_and_min_samples(small):
    database = tavu_profile.calibrate([small], target="t", build_id="b")
    fewer = tavu_profile.calibrate([tavu_profile.generate(tiles=2, steps=20, seed=3)],
                                   target="t", build_id="b")
    check = fewer.check(database)
    kinds = {change.kind for change in check.changes}
    assert "vanished" in kinds
    for fail_on in ("vanished", "slower,vanished", ["vanished"], ("new", "vanished")):
        failed = fewer.check(database, fail_on=fail_on)
        assert not failed.passed, fail_on
        assert "vanished" in failed.fail_on
    assert fewer.check(database, fail_on="new").passed == ("new" not in kinds)
    for fail_on, error in [("added", ValueError), ("", ValueError), ([], ValueError),
                           ("slower, new", ValueError), (5, TypeError), ([1], TypeError)]:
        with pytest.raises(error, match="fail_on"):
            fewer.check(database, fail_on=fail_on)

    most = max(m.samples for m in database.measurements)
    thin = fewer.check(database, min_samples=most + 1)
    assert (thin.changes, thin.compared, thin.passed) == ([], 0, True)
    assert thin.ignored == len({(m.kernel, tuple(m.dimensions.items()))
                                for m in [*database.measurements, *fewer.measurements]})
    with pytest.raises(ValueError, match="min_samples"):
        fewer.check(database, min_samples=-1)
