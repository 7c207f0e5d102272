#!/usr/bin/env bash
# The getting-started guide's commands: the guide shows docs/getting_started.sh verbatim, and the script runs
# as written against this build.
set -euo pipefail
root=$1
build=$2
guide="$root/docs/getting_started.md"
script="$root/docs/getting_started.sh"
shown=$(awk '/^<!-- docs\/getting_started.sh, verbatim -->$/ {mark = 1; next}
             mark && /^```bash$/ {inside = 1; next}
             inside && /^```$/ {exit}
             inside {print}' "$guide")
if [ "$shown" != "$(cat "$script")" ]; then
  echo "docs/getting_started.md does not show docs/getting_started.sh verbatim" >&2
  diff <(printf '%s\n' "$shown") "$script" >&2 || true
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/d2-guide.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$root"
BUILD="$build" WORK="$work/run" bash "$script"
