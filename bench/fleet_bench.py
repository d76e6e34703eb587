#!/usr/bin/env python3
"""Calibrating a fleet of profiles: `tavu-prof calibrate` on 1 and 2 threads and
`tavu_profile.fleet.calibrate` on 1 and 2 workers (this process's thread pool, and a LocalCluster
of worker processes), each with its wall time and peak resident memory against the profiles'
tables; the cost of merging the profiles' calibration states; and the tool over 1,000 profiles.
Not run in CI: it generates 40 profiles of 1472 tiles x 200 steps (about 12 MB each, compressed)
and takes several minutes.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/fleet_bench.py [BUILD_DIR]

FLEET_PROFILES, FLEET_TILES, FLEET_STEPS change the fleet, FLEET_REPEAT the runs of each
measurement (medians are printed), FLEET_LARGE the size of the last run (copies of the fleet's
files by symbolic link); KEEP=DIR keeps (or reuses) the generated files.
"""
import json
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

PROFILES = int(os.environ.get("FLEET_PROFILES", 40))
TILES = int(os.environ.get("FLEET_TILES", 1472))
STEPS = int(os.environ.get("FLEET_STEPS", 200))
REPEAT = int(os.environ.get("FLEET_REPEAT", 3))
LARGE = int(os.environ.get("FLEET_LARGE", 1000))
# What a profile's table holds per sample (the README's Performance section).
TABLE_BYTES = 80 * TILES * STEPS
MB = 2**20


def child(command, **options):
    """Runs a command; returns its wall seconds, processor seconds (every thread), peak resident
    bytes and standard output."""
    started = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True, **options)
    out = process.stdout.read()
    _, status, usage = os.wait4(process.pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, command
    return (time.monotonic() - started, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024,
            out)


def medians(run):
    """The median of each figure over REPEAT runs."""
    results = [run() for _ in range(REPEAT)]
    return [statistics.median(figures) for figures in zip(*results)]


def row(name, figures, workers, baseline=None):
    seconds, processor, peak = figures[:3]
    speed = f"{baseline[0] / seconds:.2f}x" if baseline else ""
    print(f"| {name} | {seconds:.2f} | {processor:.2f} | {speed} | {peak / MB:.0f} | "
          f"{peak / (workers * TABLE_BYTES):.2f} |", flush=True)


# Run in a fresh interpreter, so that its peak is its own: the seconds of the call alone.
EMBEDDED = """
import sys, time
from tavu_profile import fleet
paths = open(sys.argv[1]).read().split()
started, processor = time.monotonic(), time.process_time()
fleet.calibrate(paths, target="t", build_id="b", threads=int(sys.argv[2]))
print(time.monotonic() - started, time.process_time() - processor)
"""


def processor_seconds():
    usage = resource.getrusage(resource.RUSAGE_SELF)
    return usage.ru_utime + usage.ru_stime


def cluster_runs(paths, workers):
    """fleet.calibrate on a fresh LocalCluster, one warm-up run and then REPEAT runs: the median
    wall seconds, the median processor seconds of the workers, and the workers' largest peak
    resident memory."""
    import distributed
    from tavu_profile import fleet

    with distributed.LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                  host="127.0.0.1", dashboard_address=None) as cluster, \
            distributed.Client(cluster) as client:
        fleet.calibrate(paths[:workers], target="t", build_id="b", client=client)
        times = []
        for _ in range(REPEAT):
            before = sum(client.run(processor_seconds).values())
            started = time.monotonic()
            fleet.calibrate(paths, target="t", build_id="b", client=client)
            times.append((time.monotonic() - started,
                          sum(client.run(processor_seconds).values()) - before))
        peaks = client.run(lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
    return [*(statistics.median(t[i] for t in times) for i in range(2)), max(peaks.values())]


def main(build):
    tool = str((pathlib.Path(build) / "tools" / "tavu-prof" / "tavu-prof").resolve())
    scratch = tempfile.TemporaryDirectory()
    folder = pathlib.Path(os.environ.get("KEEP", scratch.name))
    folder.mkdir(parents=True, exist_ok=True)
    paths = [str(folder / f"run-{seed:03}.jsonl.zst") for seed in range(PROFILES)]
    for seed, path in enumerate(paths):
        if not os.path.exists(path):
            subprocess.run([tool, "generate", f"--tiles={TILES}", f"--steps={STEPS}",
                            f"--seed={seed}", "-o", path], check=True)
    listed = folder / "fleet.txt"
    listed.write_text("\n".join(paths) + "\n")
    print(f"{PROFILES} profiles of {TILES} x {STEPS} ({TILES * STEPS} samples, "
          f"{sum(os.path.getsize(p) for p in paths) / PROFILES / MB:.1f} MB each compressed, "
          f"a table of {TABLE_BYTES / MB:.1f} MB); {os.cpu_count()} processors; load "
          f"{os.getloadavg()[0]:.1f}; medians of {REPEAT}\n")
    print("| run | wall s | processor s | speed-up | peak MB | peak / (tables x workers) |")
    print("|---|---:|---:|---:|---:|---:|")

    def calibrate(threads, listing=listed):
        return child([tool, "calibrate", "--target=t", "--build-id=b", f"--threads={threads}",
                      "--files-from", str(listing), "-o", os.devnull])

    # A child's peak counts the memory of this process when it started the child (Linux keeps
    # the high-water mark across exec), so the tool runs come first, while this process is small.
    one = medians(lambda: calibrate(1)[:3])
    row("tavu-prof calibrate, 1 thread", one, 1)
    row("tavu-prof calibrate, 2 threads", medians(lambda: calibrate(2)[:3]), 2, one)
    large = folder / "large.txt"
    large.write_text("".join(f"{paths[i % PROFILES]}\n" for i in range(LARGE)))
    row(f"tavu-prof calibrate, 2 threads, {LARGE} profiles", calibrate(2, large)[:3], 2)
    floor = child([tool, "--version"])[2]

    def embedded(threads):
        _, _, peak_bytes, out = child([sys.executable, "-c", EMBEDDED, str(listed), str(threads)])
        return (*map(float, out.split()), peak_bytes)

    one_embedded = medians(lambda: embedded(1))
    row("fleet.calibrate, thread pool of 1", one_embedded, 1)
    row("fleet.calibrate, thread pool of 2", medians(lambda: embedded(2)), 2, one_embedded)
    one_cluster = cluster_runs(paths, 1)
    row("fleet.calibrate, LocalCluster of 1 worker (peak of a worker)", one_cluster, 1)
    row("fleet.calibrate, LocalCluster of 2 workers (peak of a worker)", cluster_runs(paths, 2), 1,
        one_cluster)

    # The merge: every profile's state, then all of them merged at once and finished.
    import tavu_profile

    states = [tavu_profile.calibration_state(path, threads=1) for path in paths]
    merges = []
    for _ in range(REPEAT):
        started = time.monotonic()
        tavu_profile.merge_states(states).finish(target="t", build_id="b")
        merges.append(time.monotonic() - started)
    sizes = [len(state.to_bytes()) for state in states]
    merged = tavu_profile.merge_states(states)
    print(f"\nper profile (1 thread): {one[0] / PROFILES:.3f} s, {one[1] / PROFILES:.3f} s of "
          f"processor time; merging and finishing "
          f"{PROFILES} states: {statistics.median(merges) * 1000:.1f} ms; a state "
          f"{statistics.median(sizes) / 1024:.0f} kB as bytes, the merged one "
          f"{len(merged.to_bytes()) / 1024:.0f} kB ({merged.group_count} groups)")
    print(f"peak of `tavu-prof --version` started from here: {floor / MB:.0f} MB")


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    main(sys.argv[1] if len(sys.argv) == 2 else "build/release")
