#!/usr/bin/env bash
# The commands of docs/getting_started.md, in order. Run from the repository's root after `make demo` (or set
# BUILD to any build folder that holds d2pack and d2run); WORK is a scratch folder of your choice.
set -euo pipefail
BUILD=${BUILD:-build/release}
WORK=${WORK:-/tmp/d2-getting-started}
rm -rf "$WORK"
mkdir -p "$WORK"

# 1. A copy of the demo game's media to change.
cp -r examples/demo/media "$WORK/media"

# 2. Change the main city's greeting. The script is in the bundle media/main/scripts/demo, which the demo's
#    updates leave as it is.
sed -i 's/Welcome to the main city/Hello from my own city/' "$WORK/media/Main/Scripts/Demo/MainCity.lua"

# 3. Pack the media into bundles (one per folder). A second pack rewrites only the bundles that changed.
"$BUILD/apps/d2pack/d2pack" pack "$WORK/media" "$WORK/content" --version 1.0

# 4. Run it headless with no servers: the boot script goes straight to the main city, which asks the host to
#    quit after a few heartbeats. --require-quit makes reaching the 30-second bound a failure.
"$BUILD/apps/d2run/d2run" --content "$WORK/content" --persistent "$WORK/data" --seconds 30 --pace fast \
  --require-quit

# 5. The log tells what happened; the new greeting is in it.
grep "Hello from my own city" "$WORK"/data/log_*.txt
