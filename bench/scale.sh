#!/usr/bin/env bash
# A profile of about 100 M samples (1472 tiles x 68,000 steps by default), written in the
# compressed line form, then read and answered by `tavu-prof info` and `tavu-prof query`; then
# converted to the columnar form (Parquet) and answered by `tavu-prof query` from that.
# Prints each command's wall time, processor time and peak resident memory. Not run in CI: it
# needs about 2 GB of disk and 10 GB of memory and takes several minutes.
#
#   bench/scale.sh [BUILD_DIR]        (default build/release)
# TILES=N STEPS=N change the size; KEEP=FILE keeps (or reuses) the generated file.
set -euo pipefail
build=${1:-build/release}
tool=$(realpath "$build/tools/tavu-prof/tavu-prof")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tiles=${TILES:-1472}
steps=${STEPS:-68000}
profile=${KEEP:-$work/profile.jsonl.zst}

measure() {
  local name=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$@" > "$work/out"
  read -r wall user sys kb < "$work/time"
  awk -v n="$name" -v w="$wall" -v u="$user" -v s="$sys" -v k="$kb" -v samples=$((tiles * steps)) \
    'BEGIN { printf "| %s | %.1f | %.1f | %.2f | %.1f |\n", n, w, u + s, k / 1048576, k * 1024 / samples }'
}

echo "| command | wall s | processor s | peak GB | peak bytes/sample |"
echo "|---|---:|---:|---:|---:|"
if [[ ! -s "$profile" ]]; then
  measure "generate --tiles $tiles --steps $steps" "$tool" generate --tiles "$tiles" --steps "$steps" -o "$profile"
fi
measure "info" "$tool" info "$profile"
measure "query --format json" "$tool" query --format json "$profile"
measure "convert -o profile.parquet" "$tool" convert "$profile" -o "$work/profile.parquet"
measure "query --format json (columnar form)" "$tool" query --format json "$work/profile.parquet"
echo
echo "$((tiles * steps)) samples; file $(du -h "$profile" | cut -f1) (zstd), columnar form" \
  "$(du -h "$work/profile.parquet" | cut -f1); $(nproc) processors"
