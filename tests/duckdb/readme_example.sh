#!/usr/bin/env bash
# The README's DuckDB example ("The columnar form"), run as written on the example profile in the
# columnar form, with DuckDB's Node package from this folder.
#
#   readme_example.sh README.md TAVU_PROF SCRATCH_FOLDER
set -euo pipefail
readme=$1 tool=$2 scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch" && mkdir -p "$scratch"
ln -s "$here/node_modules" "$scratch/node_modules"
"$tool" convert "$(dirname "$readme")/examples/profiles/example.json" -o "$scratch/example.parquet"
python3 "$(dirname "$readme")/tests/readme/readme_snippets.py" "$readme" block js 0 > "$scratch/example.mjs"
out=$(cd "$scratch" && node example.mjs)
# Three kernels, each with its samples and work.
[[ $(grep -o 'kernel:' <<< "$out" | wc -l) == 3 ]] || { echo "unexpected output: $out"; exit 1; }
echo "1 passed, 0 failed"
