#!/usr/bin/env bash
# Runs the demo headless from a build folder: packs the demo media (incrementally), runs d2run on the packed
# content with a fresh persistent folder, checks the summary and prints a short report.
set -euo pipefail
build=${1:-build/release}
root=$(cd "$(dirname "$0")/.." && pwd)
run="$build/apps/d2run/d2run"
pack="$build/apps/d2pack/d2pack"
for exe in "$run" "$pack"; do
  [ -x "$exe" ] || { echo "demo: $exe is not built" >&2; exit 1; }
done
content="$build/demo-content"
echo "demo: packing $root/examples/demo/media into $content"
"$pack" pack "$root/examples/demo/media" "$content" || { echo "demo: packing failed" >&2; exit 1; }
persistent=$(mktemp -d "${TMPDIR:-/tmp}/d2demo.XXXXXX")
echo "demo: persistent folder $persistent"
status=0
out=$("$run" --content "$content" --persistent "$persistent" --frames 300 --pace fast) || status=$?
echo "$out"
summary=$(printf '%s\n' "$out" | tail -n 1)
fail() { echo "demo: FAILED: $1" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "d2run exited with $status"
case "$summary" in d2run:*) ;; *) fail "no summary line" ;; esac
case "$summary" in *"boot=ok"*) ;; *) fail "the boot failed" ;; esac
case "$summary" in *"assets=inited"*) ;; *) fail "the asset manager did not initialise from the bundles" ;; esac
case "$summary" in *"demo(state=MainCity"*) ;; *) fail "the boot script did not reach the main city" ;; esac
case "$summary" in *"pb=ok cjson=ok"*) ;; *) fail "the pb or cjson round trip failed" ;; esac
case "$summary" in *" timers=0 "*|*" events=0 "*) fail "no timer fired or no event was delivered" ;; esac
case "$summary" in *"lua_refs_after_teardown=0"*) ;; *) fail "script references were left after teardown" ;; esac
log=$(ls "$persistent"/log_*.txt 2>/dev/null | head -n 1)
[ -n "$log" ] || fail "no log file was written"
echo "demo: log file $log ($(wc -c <"$log") bytes)"
echo "demo: passed"
