#!/usr/bin/env bash
# tavu-prof query against DuckDB on the same line-form file: the same per-kernel summary (sample
# and tile counts, work cycles, mean, p50, p95, maximum; tavu-prof also computes busy cycles,
# active tiles and offsets, which the SQL leaves out), both on 2 threads, timed as whole processes.
#
#   bench/duckdb_compare.sh [BUILD_DIR] [FILE.jsonl]     (default build/release, a generated profile)
#
# Needs Node.js and npm: DuckDB runs through its Node API package, installed on first use into
# DUCKDB_NODE_DIR (default ~/.cache/tavu-bench/duckdb). Not run in CI. RUNS=N timed runs each
# (default 3); the best run of each is reported, with its processor time and peak resident memory.
set -euo pipefail
build=${1:-build/release}
tool=$(realpath "$build/tools/tavu-prof/tavu-prof")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
profile=${2:-}
if [[ -z "$profile" ]]; then
  profile=$work/profile.jsonl
  "$tool" generate --tiles "${TILES:-1472}" --steps "${STEPS:-1000}" -o "$profile"
fi
profile=$(realpath "$profile")
echo "profile: $profile ($(du -h "$profile" | cut -f1))"

node_dir=${DUCKDB_NODE_DIR:-$HOME/.cache/tavu-bench/duckdb}
if [[ ! -d "$node_dir/node_modules/@duckdb/node-api" ]]; then
  mkdir -p "$node_dir"
  (cd "$node_dir" && npm install --silent --no-audit --no-fund @duckdb/node-api)
fi

# Two SQL readings of the same summary: "needed columns" declares only the fields the summary
# uses (DuckDB skips the rest of each sample), "all columns" declares every field of a sample, as
# tavu-prof reads them. A sample's cycles wrap at 2^32 like the profile's counters.
write_summary() {
  local name=$1 sample_type=$2
  cat > "$node_dir/$name.mjs" <<NODE
import { DuckDBInstance } from '@duckdb/node-api';
const file = process.argv[2].replaceAll("'", "''");
const instance = await DuckDBInstance.create(':memory:', { threads: '2' });
const connection = await instance.connect();
const reader = await connection.runAndReadAll(\`
  WITH samples AS (
    SELECT physical_tile, unnest(samples) AS s
    FROM read_json('\${file}', format = 'newline_delimited',
      columns = {physical_tile: 'UINTEGER', samples: '$sample_type[]'})
    WHERE samples IS NOT NULL),
  cycles AS (
    SELECT physical_tile, coalesce(s.kernel, '(no kernel)') AS kernel,
           (s."end" - s.start + 4294967296) % 4294967296 AS cycles
    FROM samples)
  SELECT kernel, count(*) AS sample_count, count(DISTINCT physical_tile) AS tile_count,
         sum(cycles) AS work_cycles, avg(cycles) AS mean_cycles,
         quantile_disc(cycles, 0.5) AS p50_cycles, quantile_disc(cycles, 0.95) AS p95_cycles,
         max(cycles) AS maximum_cycles
  FROM cycles GROUP BY kernel ORDER BY work_cycles DESC\`);
console.log(JSON.stringify(reader.getRowObjectsJson()));
NODE
}
write_summary tavu_needed 'STRUCT(start BIGINT, "end" BIGINT, kernel VARCHAR)'
write_summary tavu_all 'STRUCT(start BIGINT, "end" BIGINT, kind VARCHAR, local_index UINTEGER, phase UINTEGER, epoch UINTEGER, operation VARCHAR, kernel VARCHAR, metadata VARCHAR[][], exchange STRUCT(event_cycles UINTEGER, activities JSON[]))'

# Runs a command RUNS times; prints "wall_s cpu_s peak_MB" of the run with the least wall time.
best() {
  local best_line=""
  for _ in $(seq "${RUNS:-3}"); do
    /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$work/out"
    read -r wall user sys kb < "$work/time"
    line=$(awk -v w="$wall" -v u="$user" -v s="$sys" -v k="$kb" \
      'BEGIN { printf "%.2f %.2f %.0f", w, u + s, k / 1024 }')
    if [[ -z "$best_line" ]] || awk -v a="${line%% *}" -v b="${best_line%% *}" 'BEGIN { exit !(a < b) }'; then
      best_line=$line
    fi
  done
  echo "$best_line"
}

read -r tw tc tm < <(best "$tool" query --format json "$profile")
read -r nw nc nm < <(cd "$node_dir" && best node tavu_needed.mjs "$profile")
read -r aw ac am < <(cd "$node_dir" && best node tavu_all.mjs "$profile")
version=$(cd "$node_dir" && node --input-type=module -e "import { DuckDBInstance } from '@duckdb/node-api'; const c = await (await DuckDBInstance.create()).connect(); console.log((await c.runAndReadAll('select version()')).getRows()[0][0]);")
echo "| command | wall s | processor s | peak MB | processor time / tavu-prof |"
echo "|---|---:|---:|---:|---:|"
row() { awk -v n="$1" -v w="$2" -v c="$3" -v m="$4" -v t="$tc" 'BEGIN { r = t > 0 ? sprintf("%.1fx", c / t) : "-"; printf "| %s | %s | %s | %s | %s |\n", n, w, c, m, r }'; }
row "tavu-prof query --format json" "$tw" "$tc" "$tm"
row "DuckDB $version, needed columns" "$nw" "$nc" "$nm"
row "DuckDB $version, all columns" "$aw" "$ac" "$am"
