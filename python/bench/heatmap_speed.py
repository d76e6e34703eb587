"""How long plot_tile_heatmap takes to bin the default generated profile, apart from drawing.

    PYTHONPATH=build/release/python /usr/bin/python3 python/bench/heatmap_speed.py \
        [--tiles N --steps N --repeat N]

Prints medians in thread processor time: Profile.tile_heatmap() (the binning, in C++, into
tiles x 400 bins, one row per tile and rows of 4 tiles) and Profile.phases() (the instance
boundaries).
"""

import argparse
import statistics
import time

import tavu_profile
from tavu_profile.phase_plots import DEFAULT_HEATMAP_BINS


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
    rows = -(-arguments.tiles // 4)
    per_tile = thread_seconds(lambda: profile.tile_heatmap(bins=DEFAULT_HEATMAP_BINS),
                              arguments.repeat)
    grouped = thread_seconds(lambda: profile.tile_heatmap(bins=DEFAULT_HEATMAP_BINS,
                                                          max_rows=rows), arguments.repeat)
    phases = thread_seconds(lambda: profile.phases(), arguments.repeat)
    print(f"{profile.sample_count} samples, {profile.tile_count} tiles")
    print(f"binning into {DEFAULT_HEATMAP_BINS} bins, a row per tile: {per_tile:.3f} s")
    print(f"binning into {DEFAULT_HEATMAP_BINS} bins, {rows} rows:      {grouped:.3f} s")
    print(f"Profile.phases() boundaries:       {phases:.3f} s")
    print(f"heatmap before drawing:            {grouped + phases:.3f} s")


if __name__ == "__main__":
    main()
