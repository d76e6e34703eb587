"""How much the Python module adds to the C++ library, on the default generated profile.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/query_speed.py \
        [--tiles N --steps N --repeat N] [--cpp build/release/bench/tavu_bench]

Prints, in thread processor time (the clock of the C++ benchmarks) and as medians:
- Profile.query() with the default options, and the fixed cost of one call (a query of a
  one-sample profile: argument parsing, GIL release, result object);
- with --cpp, the C++ benchmark query/default_by_kernel on the same profile, and the ratio;
- Profile.samples() and its ratio to the default query;
- two threads querying the profile at once: wall time against one thread doing both queries.
"""

import argparse
import json
import statistics
import subprocess
import threading
import time

import tavu_profile


def thread_seconds(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.thread_time_ns()
        call()
        times.append((time.thread_time_ns() - start) / 1e9)
    return statistics.median(times)


def wall_seconds(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def cpp_query_seconds(binary, tiles, steps, repeat):
    completed = subprocess.run(
        [binary, f"--tiles={tiles}", f"--steps={steps}",
         "--benchmark_filter=query/default_by_kernel$", f"--benchmark_repetitions={repeat}",
         "--benchmark_format=json"],
        check=True, capture_output=True, text=True)
    runs = [b for b in json.loads(completed.stdout)["benchmarks"]
            if b.get("run_type", "iteration") == "iteration"]
    return statistics.median(b["cpu_time"] for b in runs) * {"ns": 1e-9, "us": 1e-6, "ms": 1e-3,
                                                                "s": 1.0}[runs[0]["time_unit"]]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tiles", type=int, default=1472)
    parser.add_argument("--steps", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=9)
    parser.add_argument("--cpp", help="the tavu_bench binary, for the C++ query time")
    arguments = parser.parse_args()

    profile = tavu_profile.generate(tiles=arguments.tiles, steps=arguments.steps)
    tiny = tavu_profile.generate(tiles=1, steps=1)
    repeat = arguments.repeat
    print(profile)

    query = thread_seconds(profile.query, repeat)
    call = thread_seconds(lambda: [tiny.query() for _ in range(1000)], repeat) / 1000
    samples = thread_seconds(profile.samples, repeat)
    per_sample = 1e9 / profile.sample_count
    print(f"Profile.query(), default:      {query * 1e3:9.2f} ms  ({query * per_sample:.1f} ns per sample)")
    print(f"  fixed cost of one call:      {call * 1e6:9.2f} us  ({call / query:.4%} of the query)")
    if arguments.cpp:
        cpp = cpp_query_seconds(arguments.cpp, arguments.tiles, arguments.steps, 3)
        print(f"C++ query, default:            {cpp * 1e3:9.2f} ms  (Python / C++ = {query / cpp:.3f})")
    print(f"Profile.samples():             {samples * 1e3:9.2f} ms  ({samples / query:.2f}x the default query)")

    one = wall_seconds(lambda: (profile.query(), profile.query()), 3)
    workers = []

    def two():
        workers[:] = [threading.Thread(target=profile.query) for _ in range(2)]
        for worker in workers:
            worker.start()
        for worker in workers:
            worker.join()

    both = wall_seconds(two, 3)
    print(f"two queries, one thread:       {one * 1e3:9.2f} ms wall")
    print(f"two queries, two threads:      {both * 1e3:9.2f} ms wall ({one / both:.2f}x faster)")


if __name__ == "__main__":
    main()
