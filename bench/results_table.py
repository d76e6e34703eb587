#!/usr/bin/env python3
"""Turns tavu_bench's JSON output into the Markdown table of the README's Performance section.

    build/release/bench/tavu_bench --benchmark_repetitions=3 \
        --benchmark_out=bench.json --benchmark_out_format=json
    python3 bench/results_table.py bench.json

Takes the median aggregate of each benchmark when the run has repetitions, else its single run.
"""
import json
import sys

COLUMNS = [
    ("ns per item", None),
    ("ns per sample", "ns_per_sample"),
    ("ratio to scan", "ratio_to_scan"),
    ("allocs per selected sample", "allocs_per_selected"),
    ("peak bytes per selected sample", "peak_bytes_per_selected"),
]


def rows(benchmarks):
    medians = [b for b in benchmarks if b.get("aggregate_name") == "median"]
    return medians if medians else [b for b in benchmarks if b.get("run_type") == "iteration"]


def cell(value, digits=2):
    return "" if value is None else f"{value:.{digits}f}"


def main(path):
    with open(path, encoding="utf-8") as handle:
        report = json.load(handle)
    print("| benchmark | item | " + " | ".join(name for name, _ in COLUMNS) + " |")
    print("|---|---|" + "---:|" * len(COLUMNS))
    for bench in rows(report["benchmarks"]):
        item = "activity" if "ns_per_activity" in bench else "sample"
        per_item = bench.get("ns_per_activity", bench.get("ns_per_sample"))
        allocs = bench.get("allocs_per_selected", bench.get("allocs_per_sample"))
        peak = bench.get("peak_bytes_per_selected", bench.get("peak_bytes_per_sample"))
        values = [per_item, bench.get("ns_per_sample"), bench.get("ratio_to_scan"), allocs, peak]
        print(f"| `{bench['run_name']}` | {item} | " + " | ".join(cell(v) for v in values) + " |")


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: results_table.py RESULTS.json")
    main(sys.argv[1])
