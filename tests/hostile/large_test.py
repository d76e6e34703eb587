#!/usr/bin/env python3
"""The two extreme shapes of a profile, through every tavu-prof subcommand and the module's main
calls: 100,000 tiles of one sample each (wide) and one tile of 5,000,000 samples (long). Each run
gives the correct answer and its peak resident memory stays under a bound proportional to the
profile: a constant for the program and its libraries plus a fixed budget per sample (see
BOUND_*). Meant for optimised builds; each run takes seconds there.

    python3 large_test.py wide|long PATH/TO/tavu-prof PATH/TO/PYTHON_PACKAGE_DIR
"""
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

# Peak memory allowed for one run: BOUND_BASE + BOUND_PER_SAMPLE x samples. The per-sample
# budget covers the decoded record with its texts (~100 bytes), the reader's text buffer (one
# tile's text at a time, ~60 bytes a sample for the long shape), and the working lists of one
# analysis (sort keys, durations, output text): a fixed multiple of the record, nothing that
# grows faster than the profile. The base covers the interpreter with numpy and pandas.
BOUND_BASE = 160 * 2**20
BOUND_PER_SAMPLE = 1024
# pandas' frame of every sample (samples()) holds ~15 columns of 8 bytes plus the Python-side
# category tables; its budget is counted on top.
BOUND_FRAME_PER_SAMPLE = 512

WIDE_TILES = 100_000
LONG_SAMPLES = 5_000_000
KINDS = ("compute", "exchange", "synchronization", "idle")

# Runs argv[2:] as its child and writes the child's peak resident memory (KB) to argv[1]. A child
# of the test itself would report at least the test's own peak (Linux carries the peak of the
# parent's memory at fork across exec); a child of this small launcher starts from a few MB.
LAUNCHER = """
import os, sys
pid = os.fork()
if pid == 0:
    os.execv(sys.argv[2], sys.argv[2:])
_, status, usage = os.wait4(pid, 0)
with open(sys.argv[1], "w") as out:
    out.write(str(usage.ru_maxrss))
code = os.waitstatus_to_exitcode(status)
sys.exit(code if code >= 0 else 128 - code)
"""


def wide_profile(path):
    """100,000 tiles of one sample, written in the line form; returns the expected query
    figures per kernel: {kernel: (samples, maximum duration)}."""
    expected = {}
    with open(path, "w", encoding="utf-8") as out:
        out.write(json.dumps({"format": "tavu-profile", "version": 1, "clock_hz": 1_000_000_000,
                              "lines": "tiles"}) + "\n")
        for index in range(WIDE_TILES):
            # Every tile enters at the same counter value, a little before the wrap, so that the
            # entry crop is 0 and every sample keeps its whole length (some across the wrap).
            kind = KINDS[index % 4]
            start = 4_294_967_250
            duration = 1 + index % 97
            sample = {"start": start, "end": (start + duration) % 4_294_967_296, "kind": kind}
            kernel = ""
            if kind == "compute":
                kernel = f"k{index % 13}"
                sample["kernel"] = kernel
                sample["metadata"] = [["id", str(index)]]
            elif kind == "exchange":
                sample["exchange"] = {"event_cycles": duration,
                                      "activities": [["send", 0, duration // 2],
                                                     ["receive", duration // 3, duration]]}
            samples, maximum = expected.get(kernel, (0, 0))
            expected[kernel] = (samples + 1, max(maximum, duration))
            out.write(json.dumps({"physical_tile": index, "samples": [sample]}) + "\n")
    return expected


def long_profile(path):
    """One tile of 5,000,000 samples: a block of 1,000 short samples repeated, written as one
    line of the line form (about 280 MB). Returns the expected figures as wide_profile."""
    block, expected = [], {}
    for j in range(1000):
        kind = KINDS[j % 4]
        start = (j * 4_294_967 + 12_345) % 4_294_967_296
        duration = 1 + j % 500
        text = f'{{"start":{start},"end":{(start + duration) % 4_294_967_296},"kind":"{kind}"'
        kernel = f"k{j % 7}" if kind == "compute" else ""
        if kernel:
            text += f',"kernel":"{kernel}"'
        block.append(text + "}")
        samples, maximum = expected.get(kernel, (0, 0))
        expected[kernel] = (samples + LONG_SAMPLES // 1000, max(maximum, duration))
    with open(path, "w", encoding="utf-8") as out:
        out.write(json.dumps({"format": "tavu-profile", "version": 1, "clock_hz": 1_000_000_000,
                              "lines": "tiles"}) + "\n")
        out.write('{"physical_tile":7,"samples":[')
        chunk = ",".join(block)
        out.write(",".join([chunk] * (LONG_SAMPLES // 1000)))
        out.write("]}\n")
    return expected


class Runner:
    def __init__(self, folder, tool, package):
        self.folder = folder
        self.tool = tool
        self.package = package
        self.failures = []

    def measure(self, argv, bound, env=None):
        """Runs argv; returns (standard output, peak bytes), recording a failure when it fails
        or passes the bound."""
        began = time.monotonic()
        peak_file = self.folder / "peak"
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            status = subprocess.run([sys.executable, "-I", "-S", "-c", LAUNCHER, peak_file, *argv],
                                    cwd=self.folder, stdout=out, stderr=err,
                                    stdin=subprocess.DEVNULL, env=env, check=False).returncode
            out.seek(0)
            err.seek(0)
            output, errors = out.read(), err.read()
        peak = int(peak_file.read_text()) * 1024
        label = " ".join(str(a) for a in argv[1:])[:100].replace("\n", " ")
        print(f"{label}: exit {status}, {peak >> 20} MB peak (bound {bound >> 20} MB), "
              f"{time.monotonic() - began:.1f} s", flush=True)
        if status != 0:
            self.failures.append(f"{label}: exit {status}: {errors.decode(errors='replace')[:500]}")
        elif peak > bound:
            self.failures.append(f"{label}: {peak >> 20} MB peak over the bound {bound >> 20} MB")
        return output, peak

    def tool_run(self, samples, *arguments):
        bound = BOUND_BASE + BOUND_PER_SAMPLE * samples
        return self.measure([self.tool, *map(str, arguments)], bound)[0]

    def python_run(self, samples, code, frame=False):
        bound = BOUND_BASE + (BOUND_PER_SAMPLE + (BOUND_FRAME_PER_SAMPLE if frame else 0)) * samples
        env = dict(os.environ, PYTHONPATH=str(self.package), PYTHONDONTWRITEBYTECODE="1")
        return self.measure([sys.executable, "-c", code], bound, env)[0]

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)


def check_groups(runner, groups, expected, what):
    got = {g["name"]: (g["sample_count"], g["maximum_cycles"]) for g in groups}
    runner.check(got == expected, f"{what}: groups {sorted(got.items())[:5]}..., "
                                  f"want {sorted(expected.items())[:5]}...")


def run_shape(runner, profile, samples, tiles, expected, frame=True):
    """Every subcommand and the module's main calls on `profile`; `expected` maps each kernel to
    (samples, maximum duration)."""
    r = runner
    compute_kernels = {k: v[0] for k, v in expected.items() if k}
    expected = {(k or "(no kernel)"): v for k, v in expected.items()}  # the query's group names
    info = r.tool_run(samples, "info", profile).decode()
    r.check(re.search(rf"samples\s+{samples}\n", info) and re.search(rf"tiles\s+{tiles}\n", info),
            f"info: {info[:300]}")
    report = json.loads(r.tool_run(samples, "query", "--format=json", "--samples=10", profile))
    r.check((report["tile_count"], report["sample_count"]) == (tiles, samples),
            f"query: {report['tile_count']} tiles, {report['sample_count']} samples")
    r.check(len(report["samples"]) == 10, "query: ten longest samples")
    check_groups(r, report["groups"], expected, "query")
    csv_text = r.tool_run(samples, "query", "--format=csv", "--group-by=tile", "--limit=5",
                          profile).decode()
    r.check(len(csv_text.splitlines()) == 1 + min(5, tiles), "query csv: a header and the tiles")
    exchange = json.loads(r.tool_run(samples, "exchange", "--format=json", "--steps", profile))
    steps = exchange["steps"]
    r.check(exchange["steps_counted"] == len(steps) == sum(
        1 for _ in steps), "exchange: one step row per counted step")
    r.check(sum(s["roles"]["send"] for s in steps) == exchange["total"]["send"],
            "exchange: the total is the sum of the steps")
    database_text = r.tool_run(samples, "calibrate", "--target=t", "--build-id=b", "--format=json",
                               profile)
    database = json.loads(database_text)
    counted = {m["kernel"]: 0 for m in database["measurements"]}
    for m in database["measurements"]:
        counted[m["kernel"]] += m["samples"]
    r.check(counted == compute_kernels, "calibrate: every compute sample counted once")
    (runner.folder / "baseline.json").write_bytes(database_text)
    check_text = r.tool_run(samples, "calibrate", "--target=t", "--build-id=c",
                            "--check=baseline.json", profile).decode()
    r.check("passed: 0 slower" in check_text, f"calibrate --check: {check_text[-300:]}")
    r.tool_run(samples, "timeline", "-o", "trace.json", profile)
    slices = 0
    with open(runner.folder / "trace.json", "rb") as trace:
        tail = b""
        while chunk := trace.read(1 << 24):
            slices += (tail + chunk).count(b'"ph":"X"')
            tail = chunk[-7:]  # a marker cut by the chunk's end is counted once, in the next
    grouped = sum(count for count, _ in expected.values())
    r.check(grouped <= slices <= samples, f"timeline: {slices} slices, {grouped} to {samples}")
    (runner.folder / "trace.json").unlink()
    r.tool_run(samples, "timeline", "--format=speedscope", "-o", "trace.json", profile)
    r.check((runner.folder / "trace.json").stat().st_size > 20 * grouped,
            "speedscope: two events a sample")
    (runner.folder / "trace.json").unlink()
    r.tool_run(samples, "timeline", "--format=perfetto", "-o", "trace.pftrace", profile)
    r.check((runner.folder / "trace.pftrace").stat().st_size > samples, "perfetto: a slice each")
    (runner.folder / "trace.pftrace").unlink()
    diff = json.loads(r.tool_run(samples, "diff", "--format=json", profile, profile))
    r.check(diff is not None, "diff: a document")
    phases = json.loads(r.tool_run(samples, "phases", "--format=json", "--limit=0", profile))
    r.check(phases["total"]["samples"] == phases["samples"] ==
            sum(i["samples"] for i in phases["phases"]),
            "phases: every selected sample in the total and in one instance")

    expected_json = json.dumps(sorted([k, n, m] for k, (n, m) in expected.items()))
    code = f"""
import json, tavu_profile
p = tavu_profile.read({str(profile)!r})
assert (p.tile_count, p.sample_count) == ({tiles}, {samples}), (p.tile_count, p.sample_count)
groups = p.query(samples=10).groups
got = sorted([g.name, g.sample_count, g.maximum_cycles] for g in groups)
assert got == json.loads({expected_json!r}), got[:5]
total = p.exchange(steps=True)
assert len(total.steps) == total.steps_counted
phases = p.phases()
assert phases.samples == phases.total["samples"] == sum(phases.instances_frame()["samples"])
db = tavu_profile.calibrate([p], "t", "b")
assert sum(m.samples for m in db.measurements) == {sum(compute_kernels.values())}
"""
    r.python_run(samples, code)
    if frame:  # samples() of the long shape is a 5 M-row frame: seconds of pandas alone
        code = f"""
import tavu_profile
frame = tavu_profile.read({str(profile)!r}).samples()
assert len(frame) == {samples}, len(frame)
"""
        r.python_run(samples, code, frame=True)


def main():
    shape, tool, package = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
    with tempfile.TemporaryDirectory() as scratch:
        runner = Runner(pathlib.Path(scratch), tool, package)
        if shape == "wide":
            profile = runner.folder / "wide.jsonl"
            expected = wide_profile(profile)
            run_shape(runner, profile, WIDE_TILES, WIDE_TILES, expected)
        else:
            profile = runner.folder / "long.jsonl"
            expected = long_profile(profile)
            run_shape(runner, profile, LONG_SAMPLES, 1, expected, frame=False)
        for failure in runner.failures:
            print("FAIL", failure)
        return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
