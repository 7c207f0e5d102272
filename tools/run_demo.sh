#!/usr/bin/env bash
# Runs the demo headless from a build folder: a fresh persistent folder every run, then a short report.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
run="$build/apps/d2run/d2run"
[ -x "$run" ] || { echo "demo: $run is not built" >&2; exit 1; }
persistent=$(mktemp -d "${TMPDIR:-/tmp}/d2demo.XXXXXX")
echo "demo: persistent folder $persistent"
out=$("$run" --content "$root/examples/demo/media" --persistent "$persistent" --frames 300 --pace fast) || {
  echo "$out"; echo "demo: d2run failed" >&2; exit 1; }
echo "$out"
summary=$(printf '%s\n' "$out" | tail -n 1)
case "$summary" in d2run:*) ;; *) echo "demo: no summary line" >&2; exit 1 ;; esac
log=$(ls "$persistent"/log_*.txt 2>/dev/null | head -n 1)
[ -n "$log" ] || { echo "demo: no log file was written" >&2; exit 1; }
echo "demo: log file $log ($(wc -c <"$log") bytes)"
echo "demo: passed"
