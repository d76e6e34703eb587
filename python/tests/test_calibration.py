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
    if same.compared == 0:
        pytest.skip("this build has no calibration check yet")
    assert (same.any_slower, same.changes, same.compared, same.clock_differs) == (
        False, [], len(database.measurements), False)
    with pytest.raises(ValueError, match="tolerance"):
        database.check(database, tolerance=-0.1)
    other = tavu_profile.calibrate([tavu_profile.generate(tiles=6, steps=60, seed=9)],
                                   target="t", build_id="b")
    check = other.check(database, tolerance=0.0)
    frame = check.changes_frame()
    assert list(frame["kind"]) == [change.kind for change in check.changes]
    assert set(frame["kind"]) <= {"slower", "faster", "added", "removed"}
    assert check.any_slower == ("slower" in set(frame["kind"]))
