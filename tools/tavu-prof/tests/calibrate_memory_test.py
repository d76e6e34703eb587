#!/usr/bin/env python3
"""tavu-prof calibrate over a fleet: 200 small profiles listed with --files-from take about the
memory of 20, because each file is read, folded into a calibration state and dropped; holding
every table, as the tool once did, would add about 60 MB. The peak resident memory is the
child's (os.wait4; Linux counts this small interpreter's memory at the start as a floor, the same
for both runs). The database of 200 copies of one profile counts ten times the samples of 20.

    python3 calibrate_memory_test.py PATH/TO/tavu-prof
"""
import json
import os
import pathlib
import subprocess
import sys
import tempfile

# What the 180 tables beyond the first 20 would take if they were held (8 tiles x 500 steps at
# about 80 bytes a sample is 320 kB each), and the growth allowed instead.
HELD_TABLES = 180 * 8 * 500 * 80
GROWTH_BOUND = 8 * 2**20


def calibrate(tool, folder, files):
    """The database JSON and the peak resident memory in bytes of calibrating `files`."""
    listed = folder / f"list-{len(files)}.txt"
    listed.write_text("".join(f"{name}\n" for name in files))
    # AddressSanitizer keeps freed blocks in quarantine, which would count as resident.
    environment = dict(os.environ, ASAN_OPTIONS=":".join(
        filter(None, [os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=0"])))
    with open(folder / "out.json", "wb") as out:
        child = subprocess.Popen(
            [tool, "calibrate", "--target=t", "--build-id=b", "--format=json", "--files-from",
             listed.name], cwd=folder, stdout=out, env=environment)
        _, status, usage = os.wait4(child.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, f"calibrate of {len(files)} files failed"
    return json.loads((folder / "out.json").read_text()), usage.ru_maxrss * 1024


def main(tool):
    tool = str(pathlib.Path(tool).resolve())
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch)
        subprocess.run([tool, "generate", "--tiles=8", "--steps=500", "-o", "one.jsonl.zst"],
                       cwd=folder, check=True)
        names = [f"run-{index:03}.jsonl.zst" for index in range(200)]
        for name in names:
            (folder / name).symlink_to("one.jsonl.zst")

        few, few_peak = calibrate(tool, folder, names[:20])
        many, many_peak = calibrate(tool, folder, names)
        print(f"peak resident memory: 20 files {few_peak / 2**20:.1f} MB, "
              f"200 files {many_peak / 2**20:.1f} MB")
        assert many_peak - few_peak < GROWTH_BOUND < HELD_TABLES / 4, (few_peak, many_peak)

        assert [m["kernel"] for m in many["measurements"]] == \
            [m["kernel"] for m in few["measurements"]]
        for m, f in zip(many["measurements"], few["measurements"]):
            assert m["samples"] == 10 * f["samples"], (m, f)
            assert m["median_cycles"] == f["median_cycles"], (m, f)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
