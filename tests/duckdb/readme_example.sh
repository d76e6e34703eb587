#!/usr/bin/env bash
# The README's DuckDB examples, run as written with DuckDB's Node package from this folder: the
# first ("The columnar form") on the example profile in the columnar form, the second ("A fleet of
# profiles") on a directory of generated profiles, one folder per build.
#
#   readme_example.sh README.md TAVU_PROF SCRATCH_FOLDER
set -euo pipefail
readme=$1 tool=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
snippet() { python3 "$(dirname "$readme")/tests/readme/readme_snippets.py" "$readme" block js "$1"; }
rm -rf "$scratch" && mkdir -p "$scratch"
ln -s "$here/node_modules" "$scratch/node_modules"
"$tool" convert "$(dirname "$readme")/examples/profiles/example.json" -o "$scratch/example.parquet"
snippet 0 > "$scratch/example.mjs"
out=$(cd "$scratch" && node example.mjs)
# Three kernels, each with its samples and work.
[[ $(grep -o 'kernel:' <<< "$out" | wc -l) == 3 ]] || { echo "unexpected output: $out"; exit 1; }

for seed in 1 2 3 4; do
  mkdir -p "$scratch/runs/build=$((40 + seed % 2))"
  "$tool" generate --tiles 4 --steps 40 --seed "$seed" \
    -o "$scratch/runs/build=$((40 + seed % 2))/run-$seed.parquet"
done
snippet 1 > "$scratch/fleet.mjs"
out=$(cd "$scratch" && node fleet.mjs)
# Both builds among the rows.
for build in 40 41; do
  grep -q "build: '$build'" <<< "$out" ||
    { echo "no build $build in: $out"; exit 1; }
done
echo "2 passed, 0 failed"
