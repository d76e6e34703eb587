#!/usr/bin/env python3
"""tavu-prof --format csv read back by Python's csv module: every table parses, has one header
and the rows the JSON form of the same command has, with the same values.

    python3 csv_test.py PATH/TO/tavu-prof
"""
import csv
import io
import os
import json
import subprocess
import sys
import tempfile


def run(tool, folder, *args):
    result = subprocess.run([tool, *args], cwd=folder, capture_output=True, check=False)
    assert result.returncode == 0, (args, result.stderr.decode())
    return result.stdout.decode("utf-8")


def rows(text):
    assert text.endswith("\r\n"), "records end in CRLF"
    table = list(csv.reader(io.StringIO(text, newline=""), strict=True))
    assert len({len(row) for row in table}) == 1, "every record has the header's field count"
    header, *body = table
    return [dict(zip(header, row)) for row in body]


def main():
    tool = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as folder:
        run(tool, folder, "generate", "--tiles=4", "--steps=80", "--seed=5", "-o", "a.json")
        run(tool, folder, "generate", "--tiles=3", "--steps=60", "--seed=6", "-o", "b.json")

        for options in (["--group-by=kernel"], ["--group-by=phase", "--limit=5"],
                        ["--group-by=metadata", "--metadata-key=block", "--kind=compute"],
                        ["--group-by=tile", "--sort=name"]):
            want = json.loads(run(tool, folder, "query", "--format=json", *options, "a.json"))
            got = rows(run(tool, folder, "query", "--format=csv", *options, "a.json"))
            assert len(got) == len(want["groups"]) > 0, options
            for row, group in zip(got, want["groups"]):
                assert row["name"] == group["name"], (row, group)
                for name, value in group["dimensions"].items():
                    assert row[name] == value, (row, group)
                for field in ("sample_count", "phase_cycles", "work_cycles", "maximum_cycles",
                              "first_offset", "last_offset"):
                    assert int(row[field]) == group[field], (field, row, group)
                for field in ("phase_ms", "average_active_tiles", "mean_cycles"):
                    assert float(row[field]) == group[field], (field, row, group)

        want = json.loads(run(tool, folder, "query", "--format=json", "--samples=25", "a.json"))
        got = rows(run(tool, folder, "query", "--format=csv", "--samples=25", "--what=samples",
                       "a.json"))
        assert len(got) == 25
        for row, sample in zip(got, want["samples"]):
            for field in ("physical_tile", "offset", "duration", "phase", "epoch"):
                assert int(row[field]) == sample[field]
            for field in ("kind", "operation", "kernel"):
                assert row[field] == sample[field]
            assert json.loads(row["metadata"]) == sample["metadata"]

        want = json.loads(run(tool, folder, "exchange", "--format=json", "--steps", "a.json"))
        got = rows(run(tool, folder, "exchange", "--format=csv", "--steps", "a.json"))
        assert [row["scope"] for row in got] == \
            ["total"] + ["tile"] * len(want["tiles"]) + ["step"] * len(want["steps"])
        for row, entry in zip(got, [{"roles": want["total"]}] + want["tiles"] + want["steps"]):
            for role, cycles in entry["roles"].items():
                assert int(row[role]) == cycles

        want = json.loads(run(tool, folder, "calibrate", "--format=json", "--target=t",
                              "--build-id=b", "a.json", "b.json"))
        got = rows(run(tool, folder, "calibrate", "--format=csv", "--target=t", "--build-id=b",
                       "a.json", "b.json"))
        assert len(got) == len(want["measurements"]) > 0
        for row, measurement in zip(got, want["measurements"]):
            assert row["kernel"] == measurement["kernel"]
            assert json.loads(row["dimensions"]) == measurement["dimensions"]
            assert int(row["median_cycles"]) == measurement["median_cycles"]

        options = ["--limit=3", "--per-tile", "--stragglers=1"]
        want = json.loads(run(tool, folder, "phases", "--format=json", *options, "a.json"))
        got = rows(run(tool, folder, "phases", "--format=csv", *options, "a.json"))
        entries = [("total", want["total"], None)]
        for instance in want["phases"]:
            entries.append(("instance", instance, instance))
            entries += [("tile", tile, instance) for tile in instance["per_tile"]]
            entries += [(end, tile, instance) for end in ("slowest", "fastest")
                        for tile in instance[end]]
        assert [row["scope"] for row in got] == [scope for scope, _, _ in entries]
        for row, (scope, entry, instance) in zip(got, entries):
            if instance is not None:
                assert (int(row["phase"]), int(row["epoch"])) == \
                    (instance["phase"], instance["epoch"])
            if scope in ("tile", "slowest", "fastest"):
                assert int(row["tile"]) == entry["tile"]
                assert (int(row["start"]), int(row["end"])) == (entry["first"], entry["last"])
                assert row["lost_cycles"] == ""
            else:
                for field in ("samples", "window", "critical_tile", "lost_cycles", "min_compute",
                              "min_compute_tile", "median_compute"):
                    assert int(row[field]) == entry[field], (field, row, entry)
                for field in ("load_balance", "parallel_efficiency"):
                    assert float(row[field]) == entry[field], (field, row, entry)
            for field in ("compute", "exchange", "synchronization", "idle"):
                assert int(row[field]) == entry[field], (field, row, entry)

        assert len(rows(run(tool, folder, "info", "--format=csv", "a.json"))) == 4
        diff = rows(run(tool, folder, "diff", "--format=csv", "a.json", "b.json"))
        assert diff and all(row["present"] in ("a", "b", "both") for row in diff)
        assert all(row["within_noise"] in ("true", "false") for row in diff)
    print("csv ok")


if __name__ == "__main__":
    main()
