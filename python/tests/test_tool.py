"""The module and tavu-prof give the same answers: info, query, diff, exchange, phases, calibrate,
check and bad-file messages, on the example profile and on a generated one. Needs the tool and the
file layer."""

import csv
import io
import json
import math

import numpy as np
import pandas as pd
import pytest

import tavu_profile
from conftest import run_or_skip

FLAGS = {"group_by": "--group-by", "sort": "--sort", "kind": "--kind", "kernel": "--kernel",
         "operation": "--operation", "tiles": "--tile", "phases": "--phase",
         "metadata": "--metadata", "metadata_key": "--metadata-key", "at": "--at",
         "limit": "--limit", "samples": "--samples", "start": "--from", "end": "--to",
         "min_samples": "--min-samples"}


def command_line(options):
    arguments = []
    for name, value in options.items():
        if name == "shared_clock":
            arguments += ["--shared-clock"] if value else []
        elif name in ("tiles", "phases", "metadata"):
            for item in value:
                # A (phase, epoch) pair is the instance N/E.
                text = "/".join(map(str, item)) if isinstance(item, tuple) else item
                arguments.append(f"{FLAGS[name]}={text}")
        else:
            arguments.append(f"{FLAGS[name]}={value}")
    return arguments


def option_sets(profile):
    tiles = [int(t) for t in profile.physical_tiles[:2]]
    middle = profile.span_cycles // 2
    return [
        {},
        {"group_by": "kind"},
        {"group_by": "phase", "sort": "work-cycles", "limit": 5, "samples": 10},
        {"group_by": "metadata", "metadata_key": "block", "kind": "compute", "samples": 4},
        {"group_by": "operation", "operation": "attention", "sort": "name"},
        {"group_by": "tile", "shared_clock": True, "samples": 3},
        {"kernel": "", "metadata": ["dtype=f16", "block"]},
        {"tiles": tiles, "phases": [0, 1], "at": middle, "samples": 5},
        {"group_by": "phase", "phases": [(2, 0), 4, (1, 0)], "samples": 3},
        {"sort": "maximum-cycles", "limit": 0, "samples": 2},
        {"sort": "samples", "kind": "exchange", "group_by": "metadata", "metadata_key": ""},
        {"sort": "busy-cycles", "start": "20us", "end": middle, "samples": 3},
        {"group_by": "tile", "start": middle},
    ]


@pytest.fixture(scope="module", params=["example", "generated"])
def profile_file(request, files):
    if request.param == "example":
        return request.getfixturevalue("example_profile")
    path = files / "generated.json"
    tavu_profile.generate(tiles=12, steps=80, seed=21).write(path)
    return path


def test_query_equals_tool_json(tool, profile_file):
    profile = tavu_profile.read(profile_file)
    for options in option_sets(profile):
        # The file comes first: this tool's repeatable options also take a FILE that follows them.
        expected = tool.json("query", profile_file, *command_line(options))
        got = json.loads(json.dumps(profile.query(**options).to_dict()))
        assert got == expected, options


def test_info_equals_tool_json(tool, profile_file):
    profile = tavu_profile.read(profile_file)
    assert json.loads(json.dumps(profile.info())) == tool.json("info", profile_file)


def _missing(value):
    return value is None or value is pd.NA or (isinstance(value, float) and math.isnan(value))


def test_diff_equals_tool_json_and_csv(tool, files, profile_file):
    other = files / "diff-other.json"
    tavu_profile.generate(tiles=10, steps=80, seed=22).write(other)
    profiles = {profile_file: tavu_profile.read(profile_file), other: tavu_profile.read(other)}
    for options in [{}, {"group_by": "kind"},
                    {"group_by": "phase", "sort": "work-cycles", "limit": 5},
                    {"sort": "samples", "kind": "compute", "group_by": "operation"},
                    {"sort": "maximum-cycles", "group_by": "tile", "shared_clock": True},
                    {"sort": "name", "phases": [1, (2, 0)], "metadata": ["block"]},
                    {"sort": "mean", "min_samples": 3, "start": "10us", "end": 200000},
                    {"sort": "p50", "kind": "compute"}, {"sort": "busy-cycles", "limit": 4}]:
        for a, b in ((profile_file, other), (other, profile_file)):
            flags = command_line(options)
            expected = tool.json("diff", a, b, *flags)
            assert (expected.pop("a"), expected.pop("b")) == (str(a), str(b))
            result = tavu_profile.diff(profiles[a], profiles[b], **options)
            assert json.loads(json.dumps(result.to_dict())) == expected, options

            rows = list(csv.reader(io.StringIO(
                tool.run("diff", a, b, *flags, "--format", "csv").stdout)))
            if options.get("sort") == "samples":
                # The CSV repeats the compared counts as the sample counts; the frame has them once.
                rows = [row[:6] + row[8:] for row in rows]
            frame = result.groups_frame()
            assert rows[0] == list(frame.columns)
            assert len(rows) - 1 == len(frame) == len(result)
            for row, values in zip(rows[1:], frame.itertuples(index=False)):
                for text, value in zip(row, values):
                    if _missing(value):
                        assert text == "", (options, row)
                    elif isinstance(value, str):
                        assert text == value
                    elif isinstance(value, (bool, np.bool_)):
                        assert text == ("true" if value else "false"), (options, row)
                    else:
                        assert float(text) == float(value), (options, row)


def test_exchange_equals_tool_json(tool, profile_file):
    profile = tavu_profile.read(profile_file)
    roles = ["send", "receive", "simultaneous", "partner_busy", "idle"]
    for selection, flags in [({}, []), ({"phases": [1, 2]}, ["--phase=1", "--phase=2"]),
                             ({"phases": [(1, 0), 3]}, ["--phase=1/0", "--phase=3"])]:
        expected = tool.json("exchange", profile_file, "--steps", *flags)
        result = profile.exchange(steps=True, **selection)
        assert result.steps_counted == expected["steps_counted"]
        assert {role: getattr(result.total, role) for role in roles} == expected["total"]
        tiles = [{"physical_tile": int(row.physical_tile), "tile_index": int(row.tile_index),
                  "roles": {role: int(getattr(row, role)) for role in roles}}
                 for row in result.tiles.itertuples(index=False)]
        assert tiles == expected["tiles"]
        steps = [{"physical_tile": int(row.physical_tile), "tile_index": int(row.tile_index),
                  "sample_index": int(row.sample_index), "phase": int(row.phase),
                  "epoch": int(row.epoch),
                  "roles": {role: int(getattr(row, role)) for role in roles}}
                 for row in result.steps.itertuples(index=False)]
        assert steps == expected["steps"]


def test_phases_equals_tool_json(tool, profile_file):
    profile = tavu_profile.read(profile_file)
    tiles = [int(t) for t in profile.physical_tiles[:3]]
    for options in [{}, {"limit": 3, "per_tile": True},
                    {"tiles": tiles, "phases": [1, (2, 0), (3, 7)], "shared_clock": True,
                     "limit": 0, "per_tile": True},
                    {"phases": 4}, {"tiles": [4242]}, {"limit": 4, "stragglers": 2}]:
        flags = [f"--tile={tile}" for tile in options.get("tiles", [])]
        phases = options.get("phases", [])
        for item in phases if isinstance(phases, list) else [phases]:
            flags.append(f"--phase={item[0]}/{item[1]}" if isinstance(item, tuple)
                         else f"--phase={item}")
        flags += ["--shared-clock"] * options.get("shared_clock", False)
        flags += ["--per-tile"] * options.get("per_tile", False)
        flags.append(f"--stragglers={options.get('stragglers', 0)}")
        flags.append(f"--limit={options.get('limit') or 0}")  # None lists all, as 0 does
        expected = tool.json("phases", profile_file, *flags)
        got = json.loads(json.dumps(profile.phases(**options).to_dict()))
        assert got == expected, options


def test_calibrate_and_check_equal_tool(tool, files, profile_file):
    other = files / "other.json"
    tavu_profile.generate(tiles=12, steps=80, seed=22).write(other)
    arguments = [profile_file, other, "--target", "tavu9", "--build-id", "nightly"]
    database = tavu_profile.calibrate([profile_file, other], target="tavu9", build_id="nightly")
    assert json.loads(database.to_json()) == tool.json("calibrate", *arguments)

    baseline_path = files / "baseline.json"
    baseline = tavu_profile.calibrate([other], target="tavu9", build_id="nightly")
    run_or_skip(baseline.write, baseline_path)
    stored = tavu_profile.read_database(baseline_path)
    # The same options give the same changes, in the same order and words, and the same verdict.
    for options, flags in [
        ({}, []),
        ({"tolerance": 0.02}, ["--tolerance=0.02"]),
        ({"tolerance": "2%", "min_samples": 3, "fail_on": "slower,new"},
         ["--tolerance=2%", "--min-samples=3", "--fail-on=slower,new"]),
        ({"tolerance": 0, "fail_on": ["vanished", "faster"]},
         ["--tolerance=0", "--fail-on=faster,vanished"]),
    ]:
        verdict = database.check(stored, **options)
        completed = tool.run("calibrate", *arguments, "--check", baseline_path, "--format=json",
                             *flags, check=False)
        assert completed.returncode == (0 if verdict.passed else 3), completed.stderr
        report = json.loads(completed.stdout)
        assert report["passed"] == verdict.passed
        assert report["fail_on"] == list(verdict.fail_on)
        assert (report["compared"], report["ignored"]) == (verdict.compared, verdict.ignored)
        assert [(c["change"], c["kernel"], c["dimensions"]) for c in report["changes"]] == [
            (c.kind, c.kernel, c.dimensions) for c in verdict.changes], options


def test_bad_file_message_equals_tool(tool, files):
    path = files / "bad-for-both.json"
    path.write_text('{"format": "tavu-profile", "version": 1, "clock_hz": -1, "tiles": []}')
    with pytest.raises(tavu_profile.ProfileError) as raised:
        tavu_profile.read(str(path))
    completed = tool.run("info", path, check=False)
    assert completed.returncode == 1 and completed.stdout == ""
    assert completed.stderr.strip() == f"tavu-prof: {raised.value}"


def test_generate_makes_the_tools_after_run(tool, files):
    """generate(slow=, noise=) is the tool's generate --slow --noise, byte for byte."""
    path = files / "after.json"
    tool.run("generate", "--tiles", "6", "--steps", "120", "--seed", "5", "--slow", "gemm=1.25",
             "--slow", "exp=0.5", "--noise", "0.02", "-o", path)
    after = tavu_profile.generate(tiles=6, steps=120, seed=5, slow={"gemm": 1.25, "exp": 0.5},
                                  noise=0.02)
    pd.testing.assert_frame_equal(after.samples(), tavu_profile.read(path).samples())
    pairs = tavu_profile.generate(tiles=6, steps=120, seed=5, slow=[("exp", 0.5), ("gemm", 1.25)],
                                  noise=0.02)
    pd.testing.assert_frame_equal(after.samples(), pairs.samples())
    before = tavu_profile.generate(tiles=6, steps=120, seed=5).samples()
    assert (before["kernel"] == after.samples()["kernel"]).all()
    assert not (before["duration"] == after.samples()["duration"]).all()
    for arguments, error, text in [
            ({"slow": {"gem": 1.2}}, ValueError, "slow: \"gem\" is not one of the generator's"),
            ({"slow": {"gemm": 0}}, ValueError, "slow: the factor of \"gemm\" is out of range"),
            ({"slow": "gemm=1.2"}, TypeError, "slow: expected a mapping"),
            ({"slow": {"gemm": "1.2"}}, TypeError, "slow: the factor of \"gemm\": expected a number"),
            ({"noise": 1.0}, ValueError, r"noise: out of range \(0 to below 1\)"),
            ({"noise": "2%"}, TypeError, "noise: expected a number")]:
        with pytest.raises(error, match=text):
            tavu_profile.generate(tiles=2, steps=10, **arguments)
