"""Every entry point of the module on hostile files and hostile arguments: a correct answer or a
clean exception of the documented type (ProfileError for files and library errors, TypeError and
ValueError for arguments); never a crash or a foreign exception type."""

import json
import math
import pathlib
import sys

import pytest

import tavu_profile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tests" / "hostile"))
from hostile_inputs import CASES, materialise, strict_json, json_strings  # noqa: E402


@pytest.fixture(scope="module")
def hostile(files):
    folder = files / "hostile"
    folder.mkdir(exist_ok=True)
    return folder


def _read_or_refuse(case, path):
    """read(path): a Profile for a valid file, ProfileError (one line, with a reason) otherwise."""
    try:
        profile = tavu_profile.read(path)
    except tavu_profile.ProfileError as error:
        assert case.valid is not True, f"a valid file refused: {error}"
        message = str(error)
        assert message and "\n" not in message and error.reason, message
        return None
    assert case.valid is not False, "a bad file accepted"
    return profile


@pytest.mark.parametrize("case", CASES, ids=lambda case: case.name)
def test_every_entry_point_on_a_hostile_file(case, hostile, tmp_path):
    path = materialise(case, hostile)
    for form in (str(path), bytes(path), path):
        profile = _read_or_refuse(case, form)
    for call in (lambda: tavu_profile.calibrate([path], "t", "b"),
                 lambda: tavu_profile.read_database(path)):
        try:
            call()
        except tavu_profile.ProfileError as error:
            assert "\n" not in str(error)
    if profile is None:
        return

    assert (profile.clock_hz, profile.tile_count, profile.sample_count) == (
        case.clock_hz, case.tiles, case.samples)
    result = profile.query(samples=5)
    assert {group.name for group in result.groups} == {k or "(no kernel)" for k in case.kernels}
    strings = set(json_strings(result.to_dict()))
    assert {t for t in case.kernels | case.texts if t} <= strings, "texts come out intact"
    result.groups_frame()
    frame = result.samples_frame()
    assert len(frame) == min(5, sum(group.sample_count for group in result.groups))
    assert len(profile.samples()) == len(profile.samples(shared_clock=True)) == case.samples
    profile.query(group_by="metadata", metadata_key="\u0000", shared_clock=True).groups_frame()
    info = profile.info()
    assert sum(kind["sample_count"] for kind in info["kinds"]) == case.samples
    same = tavu_profile.diff(profile, profile)
    assert {row["name"] for row in same.to_dict()["groups"]} == {g.name for g in result.groups}
    assert (same.groups_frame()["change"] == 0).all()
    exchange = profile.exchange(steps=True)
    assert len(exchange.steps) == exchange.steps_counted
    phases = profile.phases(per_tile=True)
    assert phases.samples == (phases.total["samples"] if phases.total else 0)
    assert len(phases.instances_frame()) == phases.instances
    assert sum(phases.tiles_frame()["samples"]) == phases.samples

    database = tavu_profile.calibrate([profile, path], "t\u0000", "b")
    kernels = {m.kernel for m in database.measurements}
    assert "" not in kernels and {k for k in case.kernels if k} <= kernels
    again = json.loads(database.to_json())
    assert again["target"] == "t\u0000"
    database.write(tmp_path / "db.json")
    assert tavu_profile.read_database(tmp_path / "db.json").to_json() == database.to_json()
    assert not database.check(database).any_slower

    for name in ("again.json", "again.jsonl.zst"):
        profile.write(tmp_path / name)
        back = tavu_profile.read(tmp_path / name)
        assert back.query(samples=5).to_dict() == result.to_dict()

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    tavu_profile.plot_groups(result)
    tavu_profile.plot_timeline(profile)
    tavu_profile.plot_phases(phases)
    tavu_profile.plot_tile_heatmap(profile, bins=50)
    plt.close("all")


def test_paths_with_nul_or_undecodable_names_are_refused_or_exact(hostile):
    (hostile / "a").write_text("{}")
    for path in ("a\u0000b", b"a\x00b", str(hostile / "a") + "\u0000.json"):
        with pytest.raises(ValueError):
            tavu_profile.read(path)
        with pytest.raises(ValueError):
            tavu_profile.read_database(path)
        with pytest.raises(ValueError):
            tavu_profile.generate(tiles=1, steps=1).write(path)
    # A name that is not UTF-8 is a file name like any other: it does not exist here.
    for path in ("\udcff.json", b"\xff.json", 7, None, 1.5):
        with pytest.raises((tavu_profile.ProfileError, TypeError)):
            tavu_profile.read(path)


HUGE = [-1, 2**32, 2**64, 2**200, -2**200]
WRONG = [1.5, math.nan, "3", b"3", None, [1], object()]


@pytest.mark.parametrize("value", HUGE + WRONG, ids=repr)
def test_generate_refuses_numbers_out_of_range_and_other_types(value):
    for arguments in ({"tiles": value}, {"steps": value}, {"seed": value}):
        if arguments.get("seed") in (2**32,):  # a 64-bit seed
            continue
        with pytest.raises((TypeError, ValueError)):
            tavu_profile.generate(**{"tiles": 1, "steps": 1, **arguments})


# (keyword arguments of Profile.query, exception type); every one must be refused cleanly.
BAD_QUERIES = [
    ({"group_by": "kernels"}, ValueError), ({"group_by": 1}, TypeError),
    ({"group_by": "kernel\u0000"}, ValueError), ({"sort": "\u0000"}, ValueError),
    ({"kind": "computer"}, ValueError), ({"kind": b"compute"}, TypeError),
    ({"kind": "\ud800"}, ValueError), ({"kernel": 1}, TypeError),
    ({"kernel": "\ud800"}, ValueError), ({"operation": "a\udcffb"}, ValueError),
    ({"metadata_key": "\ud800"}, ValueError), ({"metadata": {"\ud800": None}}, ValueError),
    ({"metadata": {"a": "\ud800"}}, ValueError), ({"metadata": ["a=\ud800"]}, ValueError),
    ({"metadata": "a=b"}, TypeError), ({"metadata": [("a",)]}, TypeError),
    ({"metadata": [("a", 1)]}, TypeError), ({"metadata": 5}, TypeError),
    ({"metadata": [None]}, TypeError),
    ({"tiles": [2**32]}, ValueError), ({"tiles": -1}, ValueError),
    ({"tiles": "1"}, TypeError), ({"tiles": [1.0]}, TypeError), ({"phases": [2**64]}, ValueError),
    ({"phases": [math.nan]}, TypeError), ({"at": 2**64}, ValueError), ({"at": -1}, ValueError),
    ({"at": "1.5"}, ValueError), ({"at": [1]}, TypeError), ({"at": math.nan}, ValueError),
    ({"at": "1us\u0000"}, ValueError), ({"limit": -1}, ValueError), ({"limit": 2**64}, ValueError),
    ({"limit": math.inf}, TypeError), ({"samples": 2**200}, ValueError),
    ({"samples": None}, TypeError),
    ({"phases": [(1,)]}, TypeError), ({"phases": [(1, -1)]}, ValueError),
    ({"phases": [(2**32, 0)]}, ValueError), ({"phases": [[1, 2.5]]}, TypeError),
    ({"phases": "1/2"}, TypeError), ({"phases": [b"1"]}, TypeError),
]


class _BadItems:
    """A mapping look-alike whose items() are not pairs."""

    def items(self):
        return [1, (1, 2, 3), "ab"]


class _RaisingIter:
    def __iter__(self):
        raise RuntimeError("from the iterable")


def test_query_refuses_hostile_arguments_cleanly(small):
    for arguments, error in BAD_QUERIES:
        with pytest.raises(error):
            small.query(**arguments)
    for metadata in (_BadItems(), {"a": 1}, {1: "a"}):
        with pytest.raises(TypeError):
            small.query(metadata=metadata)
    with pytest.raises((RuntimeError, TypeError)):
        small.query(tiles=_RaisingIter())
    for arguments, error in BAD_QUERIES:
        if set(arguments) <= {"tiles", "phases", "limit"}:
            with pytest.raises(error):
                small.phases(**arguments)
    for arguments, error in ({"tiles": [2**32]}, ValueError), ({"steps": "yes"}, TypeError), (
            {"phases": [-1]}, ValueError), ({"tiles": b"\x01"}, TypeError):
        with pytest.raises(error):
            small.exchange(**arguments)


def test_query_texts_with_nul_and_bytes_select_exactly(small):
    everything = small.query().matched_sample_count
    for arguments in ({"kernel": "gemm\u0000"}, {"kernel": b"\xff"}, {"operation": "\u0000"},
                      {"metadata": ["block\u0000"]}, {"metadata": {b"\xff": None}}):
        # Such a text occurs nowhere, and is warned about.
        with pytest.warns(tavu_profile.SelectionWarning):
            assert small.query(**arguments).matched_sample_count == 0, arguments
    assert small.query(operation="", limit=2**64 - 1, tiles=range(0),
                       samples=2**32).matched_sample_count == everything


def test_calibration_refuses_hostile_arguments_cleanly(small, tmp_path):
    for profiles, error in (([], tavu_profile.ProfileError), ([1], TypeError),
                            (None, TypeError), ("p.json", TypeError),
                            ([small, tavu_profile.generate(tiles=1, steps=1, seed=1)], None)):
        if error is None:
            tavu_profile.calibrate(profiles, "t", "b")
            continue
        with pytest.raises(error):
            tavu_profile.calibrate(profiles, "t", "b")
    for target in ("\ud800", 1, None):
        with pytest.raises((TypeError, ValueError)):
            tavu_profile.calibrate([small], target, "b")
    # Bytes that are not UTF-8 make a database that cannot be written as JSON: refused there.
    database = tavu_profile.calibrate([small], b"\xff", "b")
    with pytest.raises(tavu_profile.ProfileError, match="target"):
        database.to_json()
    with pytest.raises(tavu_profile.ProfileError, match="target"):
        database.write(tmp_path / "db.json")
    assert not (tmp_path / "db.json").exists()
    assert database.measurements_frame().shape[0] == len(database.measurements)
    good = tavu_profile.calibrate([small], "t", "b")
    for tolerance, error in ((math.nan, ValueError), (-0.5, ValueError), (math.inf, ValueError),
                             ("5", ValueError), ("nan%", ValueError), (None, TypeError),
                             (b"5%", TypeError), (2**2000, (TypeError, ValueError, OverflowError)),
                             (1e300, ValueError), (0, None), ("1" + "0" * 300 + "%", None)):
        if error is None:
            assert not good.check(good, tolerance).any_slower
            continue
        with pytest.raises(error):
            good.check(good, tolerance)
    for baseline in (None, small, "db.json"):
        with pytest.raises(TypeError):
            good.check(baseline)
