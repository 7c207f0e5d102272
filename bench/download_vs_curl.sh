#!/usr/bin/env bash
# Builds bench_update and d2devserver in an optimised build folder and runs the download benchmarks: the
# updater against one curl command from the same local content server, in the same run. Prints the figures
# and the ratios (curl time / updater time; 1 means as fast as curl).
#
#   bench/download_vs_curl.sh [BUILD_DIR] [benchmark flags, e.g. --benchmark_filter=200MiB]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/release}
shift || true
command -v curl >/dev/null || { echo "download_vs_curl: curl is needed" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DD2_BUILD_BENCH=ON >/dev/null
fi
ninja -C "$build" bench_update d2devserver >/dev/null
exec "$build/bench/bench_update" --d2devserver "$build/apps/d2devserver/d2devserver" "$@"
