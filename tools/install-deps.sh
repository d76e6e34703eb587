#!/usr/bin/env bash
# Installs the Debian packages that a build of this project needs and this machine lacks.
#
#   tools/install-deps.sh [--dry-run] tool|test|ci
#
#   tool   the library and tavu-prof (the README's first command)
#   test   every test of the default workflow: GoogleTest, Google Benchmark, the Python module
#          (and what pip needs to install it into a virtual environment offline), DuckDB (the npm
#          package @duckdb/node-api, from tests/duckdb/package-lock.json into
#          tests/duckdb/node_modules), the peer engine of the columnar form's tests, and headless
#          Chromium for the report page
#   ci     what .ci/run needs beyond that: Clang 19 and its sanitizer runtimes
#
# Installs nothing and prints nothing when everything is there. Run as root, it installs what
# is missing with apt-get; otherwise it prints the `sudo apt-get install ...` line to run and exits
# with 1, so that a command chained after it with && never starts on a half-equipped machine.
# --dry-run prints what is missing, one a line (npm packages as npm:NAME), and changes nothing.
# TAVU_DUCKDB_DIR names another folder for the npm package (the script's own test uses it).
set -euo pipefail

tool=(cmake ninja-build g++ libsimdjson-dev libzstd-dev libsnappy-dev libcli11-dev libfmt-dev)
test=("${tool[@]}" libgtest-dev libgmock-dev libbenchmark-dev protobuf-compiler python3 python3-dev
      pybind11-dev python3-numpy python3-pandas python3-matplotlib python3-pytest python3-venv
      python3-setuptools python3-wheel python3-dask python3-distributed
      chromium chromium-driver python3-selenium)
ci=("${test[@]}" clang-19 libclang-rt-19-dev)

me="tools/install-deps.sh"
usage() {
  echo "usage: $me [--dry-run] tool|test|ci" >&2
  exit 2
}

dry_run=0
if [[ ${1-} == --dry-run ]]; then
  dry_run=1
  shift
fi
(($# == 1)) || usage
case "$1" in
  tool) wanted=("${tool[@]}") ;;
  test) wanted=("${test[@]}") ;;
  ci) wanted=("${ci[@]}") ;;
  *) usage ;;
esac

# The npm package comes from its lock file, with npm (Debian's when the machine has none).
duckdb_dir=${TAVU_DUCKDB_DIR:-$(cd "$(dirname "$0")/.." && pwd)/tests/duckdb}
need_duckdb=0
if [[ $1 != tool && ! -f $duckdb_dir/node_modules/@duckdb/node-api/package.json ]]; then
  need_duckdb=1
  command -v npm >/dev/null || wanted+=(nodejs npm)
fi

missing=()
for package in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done

install_duckdb() {
  ((need_duckdb)) || return 0
  echo "$me: installing @duckdb/node-api into $duckdb_dir/node_modules" >&2
  (cd "$duckdb_dir" && npm ci --silent --no-audit --no-fund >/dev/null)
}

if ((dry_run)); then
  ((${#missing[@]} == 0)) || printf '%s\n' "${missing[@]}"
  ((need_duckdb == 0)) || echo "npm:@duckdb/node-api"
  exit 0
fi
if ((${#missing[@]} == 0)); then
  install_duckdb
  exit 0
fi

if [[ $(id -u) != 0 ]]; then
  echo "$me: this machine lacks ${#missing[@]} Debian package(s) that the $1 build needs; install them with" >&2
  echo "  sudo apt-get install ${missing[*]}" >&2
  echo "and run the command again." >&2
  exit 1
fi
if ! command -v apt-get >/dev/null; then
  echo "$me: apt-get not found; install these packages (Debian names) with your package manager: ${missing[*]}" >&2
  exit 1
fi
echo "$me: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_duckdb
