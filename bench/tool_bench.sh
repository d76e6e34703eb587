#!/usr/bin/env bash
# End-to-end timings of tavu-prof on the generator's default profile (1472 tiles x 1000 steps),
# against the library doing the same work in one small program (bench/read_query.cpp), all in one
# hyperfine run:
#   read              tavu_read_query --read-only: read the file into a ProfileReport
#   read+query        tavu_read_query: read, then the default query
#   query json        tavu-prof query --format json (goal: at most 1.2x read+query)
#   timeline json     tavu-prof timeline -o trace.json (goal: at most 2x read)
#   timeline perfetto tavu-prof timeline --format perfetto -o trace.pftrace
#   timeline speedscope tavu-prof timeline --format speedscope -o trace.speedscope.json
#   summary           tavu-prof summary (goal: at most 1.5x query json)
#   report            tavu-prof report -o report.html (goal: at most 1.5x query json)
#
#   bench/tool_bench.sh [BUILD_DIR]     (default build/release; needs hyperfine)
# RUNS=N sets the timed runs per command (default 5); TILES/STEPS shrink the profile.
set -euo pipefail
build=${1:-build/release}
tool=$(realpath "$build/tools/tavu-prof/tavu-prof")
reader=$(realpath "$build/bench/tavu_read_query")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$tool" generate --tiles "${TILES:-1472}" --steps "${STEPS:-1000}" -o "$work/profile.json"
echo "profile: $(du -h "$work/profile.json" | cut -f1)"
hyperfine --style basic --warmup 1 --runs "${RUNS:-5}" --export-json "$work/times.json" \
  -n read "$reader --read-only $work/profile.json" \
  -n read+query "$reader $work/profile.json" \
  -n "query json" "$tool query --format json $work/profile.json" \
  -n "timeline json" "$tool timeline -o $work/trace.json $work/profile.json" \
  -n "timeline perfetto" "$tool timeline --format perfetto -o $work/trace.pftrace $work/profile.json" \
  -n "timeline speedscope" "$tool timeline --format speedscope -o $work/trace.speedscope.json $work/profile.json" \
  -n summary "$tool summary $work/profile.json" \
  -n report "$tool report -o $work/report.html $work/profile.json"
echo "trace sizes: json $(du -h "$work/trace.json" | cut -f1), perfetto $(du -h "$work/trace.pftrace" | cut -f1), speedscope $(du -h "$work/trace.speedscope.json" | cut -f1)"
echo "report page: $(du -h "$work/report.html" | cut -f1)"

python3 - "$work/times.json" <<'PYTHON'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
def median(name): return results[name]["median"]
print("| command | median s | ratio | goal |")
print("|---|---:|---:|---:|")
print(f"| read | {median('read'):.2f} | 1.00 | |")
print(f"| read + query (library) | {median('read+query'):.2f} | {median('read+query') / median('read'):.2f} | |")
print(f"| `tavu-prof query --format json` | {median('query json'):.2f} | {median('query json') / median('read+query'):.2f} of read + query | 1.2 |")
print(f"| `tavu-prof timeline` (Chrome JSON) | {median('timeline json'):.2f} | {median('timeline json') / median('read'):.2f} of read | 2 |")
print(f"| `tavu-prof timeline --format perfetto` | {median('timeline perfetto'):.2f} | {median('timeline perfetto') / median('read'):.2f} of read | 2 |")
print(f"| `tavu-prof timeline --format speedscope` | {median('timeline speedscope'):.2f} | {median('timeline speedscope') / median('read'):.2f} of read | 2 |")
print(f"| `tavu-prof summary` | {median('summary'):.2f} | {median('summary') / median('query json'):.2f} of query json | 1.5 |")
print(f"| `tavu-prof report` | {median('report'):.2f} | {median('report') / median('query json'):.2f} of query json | 1.5 |")
PYTHON
