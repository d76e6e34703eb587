"""How long plot_tile_heatmap takes to bin the default generated profile, apart from drawing.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/heatmap_speed.py \
        [--tiles N --steps N --repeat N]

Prints medians in thread processor time: Profile.samples() (the columns the binning reads), the
binning of those columns into tiles x 400 bins, and Profile.phases() (the instance boundaries).
"""

import argparse
import statistics
import time

import tavu_profile
from tavu_profile.phase_plots import DEFAULT_HEATMAP_BINS, _bin_compute


def thread_seconds(call, repeat):
    times = []
    for _ in range(repeat):
        start = time.thread_time_ns()
        call()
        times.append((time.thread_time_ns() - start) / 1e9)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tiles", type=int, default=1472)
    parser.add_argument("--steps", type=int, default=1000)
    parser.add_argument("--repeat", type=int, default=5)
    arguments = parser.parse_args()
    profile = tavu_profile.generate(tiles=arguments.tiles, steps=arguments.steps)
    frame = profile.samples()
    samples = thread_seconds(profile.samples, arguments.repeat)
    binning = thread_seconds(lambda: _bin_compute(frame, None, (), DEFAULT_HEATMAP_BINS),
                             arguments.repeat)
    phases = thread_seconds(lambda: profile.phases(), arguments.repeat)
    print(f"{profile.sample_count} samples, {profile.tile_count} tiles")
    print(f"Profile.samples():           {samples:.3f} s")
    print(f"binning into {DEFAULT_HEATMAP_BINS} bins:       {binning:.3f} s")
    print(f"Profile.phases() boundaries: {phases:.3f} s")
    print(f"heatmap before drawing:      {samples + binning + phases:.3f} s")


if __name__ == "__main__":
    main()
