#!/usr/bin/env bash
# tavu-prof query against DuckDB on the same files, both on 2 threads, timed as whole processes:
#   - the line form: the same per-kernel summary (sample and tile counts, work cycles, mean, p50,
#     p95, maximum; tavu-prof also computes busy cycles, active tiles and offsets, which this SQL
#     leaves out), declaring the columns it needs, or every column of a sample;
#   - the columnar form (Parquet, converted from the same profile): the default query in SQL,
#     placement on one timeline with the initial entry span cropped, the busy cycles as the union
#     of each kernel's intervals, and the percentiles; and tavu-prof query from the same file.
#
#   bench/duckdb_compare.sh [BUILD_DIR] [FILE.jsonl]     (default build/release, a generated profile)
#
# Needs Node.js: DuckDB runs through its Node API package, from tests/duckdb/package-lock.json
# (tools/install-deps.sh test installs it; this script runs `npm ci` there when it is missing). Not
# run in CI. RUNS=N timed runs each (default 3); the best run of each is reported, with its
# processor time and peak resident memory.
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

peer=$(cd "$(dirname "$0")/../tests/duckdb" && pwd)
if [[ ! -f "$peer/node_modules/@duckdb/node-api/package.json" ]]; then
  (cd "$peer" && npm ci --silent --no-audit --no-fund)
fi
# The scripts live in the scratch folder and find the package beside them.
node_dir=$work/node
mkdir -p "$node_dir"
ln -s "$peer/node_modules" "$node_dir/node_modules"
parquet=$work/profile.parquet
"$tool" convert "$profile" -o "$parquet"
echo "columnar form: $parquet ($(du -h "$parquet" | cut -f1))"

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

# The default query from the columnar form: every sample placed on one timeline (offsets from the
# earliest first start, wrapping at 2^32; the initial entry span, up to the last tile's first
# start, cropped), grouped by kernel: samples, tiles, busy cycles (the union of the group's
# intervals), work, mean, p50, p95, maximum.
cat > "$node_dir/tavu_parquet.mjs" <<'NODE'
import { DuckDBInstance } from '@duckdb/node-api';
const file = process.argv[2].replaceAll("'", "''");
const instance = await DuckDBInstance.create(':memory:', { threads: '2' });
const connection = await instance.connect();
const reader = await connection.runAndReadAll(`
  WITH rows AS (
    SELECT tile, kernel, start::BIGINT AS start,
           ("end"::BIGINT - start::BIGINT + 4294967296) % 4294967296 AS cycles,
           row_number() OVER () AS row
    FROM read_parquet('${file}')),
  firsts AS (SELECT tile, arg_min(start, row) AS first FROM rows GROUP BY tile),
  base AS (SELECT min(first) AS base FROM firsts),
  crop AS (SELECT max((first - base + 4294967296) % 4294967296) AS crop FROM firsts, base),
  placed AS (
    SELECT r.tile, coalesce(nullif(r.kernel, ''), '(no kernel)') AS kernel, r.cycles,
           (f.first - b.base + 4294967296) % 4294967296
             + (r.start - f.first + 4294967296) % 4294967296 - c.crop AS place
    FROM rows r JOIN firsts f USING (tile), base b, crop c),
  spans AS (
    SELECT tile, kernel, greatest(place, 0) AS lo, place + cycles AS hi,
           place + cycles - greatest(place, 0) AS cycles
    FROM placed WHERE place + cycles > 0 OR (cycles = 0 AND place >= 0)),
  runs AS (
    SELECT kernel, lo, hi,
           max(hi) OVER (PARTITION BY kernel ORDER BY lo, hi
                         ROWS BETWEEN UNBOUNDED PRECEDING AND 1 PRECEDING) AS reach
    FROM spans WHERE hi > lo),
  islands AS (
    SELECT kernel, lo, hi,
           sum(CASE WHEN reach IS NULL OR lo > reach THEN 1 ELSE 0 END)
             OVER (PARTITION BY kernel ORDER BY lo, hi) AS island
    FROM runs),
  busy AS (
    SELECT kernel, sum(hi - lo) AS busy_cycles
    FROM (SELECT kernel, min(lo) AS lo, max(hi) AS hi FROM islands GROUP BY kernel, island)
    GROUP BY kernel)
  SELECT p.kernel, count(*) AS sample_count, count(DISTINCT tile) AS tile_count,
         any_value(b.busy_cycles) AS busy_cycles, sum(cycles) AS work_cycles,
         avg(cycles) AS mean_cycles, quantile_disc(cycles, 0.5) AS p50_cycles,
         quantile_disc(cycles, 0.95) AS p95_cycles, max(cycles) AS maximum_cycles
  FROM spans p LEFT JOIN busy b USING (kernel)
  GROUP BY p.kernel ORDER BY busy_cycles DESC NULLS LAST`);
console.log(JSON.stringify(reader.getRowObjectsJson()));
NODE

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
read -r pw pc pm < <(best "$tool" query --format json "$parquet")
read -r dw dc dm < <(cd "$node_dir" && best node tavu_parquet.mjs "$parquet")
version=$(cd "$node_dir" && node --input-type=module -e "import { DuckDBInstance } from '@duckdb/node-api'; const c = await (await DuckDBInstance.create()).connect(); console.log((await c.runAndReadAll('select version()')).getRows()[0][0]);")
echo "| command | wall s | processor s | peak MB | processor time / tavu-prof |"
echo "|---|---:|---:|---:|---:|"
row() { awk -v n="$1" -v w="$2" -v c="$3" -v m="$4" -v t="$tc" 'BEGIN { r = t > 0 ? sprintf("%.1fx", c / t) : "-"; printf "| %s | %s | %s | %s | %s |\n", n, w, c, m, r }'; }
row "tavu-prof query --format json" "$tw" "$tc" "$tm"
row "DuckDB $version, needed columns" "$nw" "$nc" "$nm"
row "DuckDB $version, all columns" "$aw" "$ac" "$am"
echo
echo "| command (columnar form, $(du -h "$parquet" | cut -f1)) | wall s | processor s | peak MB | processor time / tavu-prof |"
echo "|---|---:|---:|---:|---:|"
tc=$pc
row "tavu-prof query --format json" "$pw" "$pc" "$pm"
row "DuckDB $version, the default query in SQL" "$dw" "$dc" "$dm"
