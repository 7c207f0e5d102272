#!/usr/bin/env bash
# Runs the demo headless from a build folder: packs the shipped content (1.0, signed with the demo's own key),
# publishes the updates 1.1 and 1.2 for a local content server, starts d2devserver on a free loopback port,
# runs d2run on a fresh persistent folder (so every run shows the whole update), stops the server, checks the
# summary and prints a short report. It needs no network beyond loopback.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/release}" && pwd)
run="$build/apps/d2run/d2run"
pack="$build/apps/d2pack/d2pack"
dev="$build/apps/d2devserver/d2devserver"
for exe in "$run" "$pack" "$dev"; do
  [ -x "$exe" ] || { echo "demo: $exe is not built" >&2; exit 1; }
done
fail() { echo "demo: FAILED: $1" >&2; exit 1; }
work="$build/demo"
mkdir -p "$work"

# The demo's signing key is for local use only; a team generates its own and keeps it out of the repository.
key="$work/demo-signing.key"
[ -f "$key" ] || "$pack" keygen "$key" >/dev/null

echo "demo: packing the shipped content 1.0"
content="$work/content"
"$pack" pack "$root/examples/demo/media" "$content" --version 1.0 --pubkey "$key.pub" || fail "packing failed"

# Media of each update: the previous version with the update's files added and its removed paths dropped.
prev="$root/examples/demo/media"
server="$work/server"
rm -rf "$server" "$work/media-"*
for v in 1.1 1.2; do
  next="$work/media-$v"
  cp -r "$prev" "$next"
  (cd "$root/examples/demo/updates/$v" && find . -type f ! -name removed.txt -print0 | \
     while IFS= read -r -d '' f; do mkdir -p "$next/$(dirname "$f")"; cp "$f" "$next/$f"; done)
  if [ -f "$root/examples/demo/updates/$v/removed.txt" ]; then
    while IFS= read -r gone; do [ -n "$gone" ] && rm -f "$next/$gone"; done < "$root/examples/demo/updates/$v/removed.txt"
    find "$next" -type d -empty -delete
  fi
  echo "demo: publishing update $v"
  "$pack" release --from "$prev" --to "$next" --version "$v" --out "$server" --key "$key" >/dev/null \
    || fail "publishing $v failed"
  prev="$next"
done

uploads="$work/uploads"
records="$work/records"
rm -rf "$uploads" "$records"
devlog="$work/d2devserver.log"
# The game side also runs the battle rooms: a bot in every room, the battle connection dropped 12 s into the
# battle, and a record of everything distributed.
# The server's standard input is a pipe this script holds open: when the script ends in any way, the pipe
# closes and the server stops by itself.
fifo="$work/d2devserver.stdin"
rm -f "$fifo"
mkfifo "$fifo"
"$dev" --content "$server" --http-port 0 --game-port 0 --uploads "$uploads" \
  --cmd "$root/examples/demo/media/Main/CustomAsset/Cmd.asset" \
  --lockstep-bot --lockstep-drop-at 12000 --lockstep-record "$records" > "$devlog" 2>&1 < "$fifo" &
devpid=$!
exec 3> "$fifo"
trap 'exec 3>&-; kill "$devpid" 2>/dev/null || true' EXIT
port=""
gameport=""
for _ in $(seq 1 100); do
  port=$(sed -n 's/^http 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$devlog" | head -n 1)
  gameport=$(sed -n 's/^game 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$devlog" | head -n 1)
  [ -n "$port" ] && [ -n "$gameport" ] && break
  sleep 0.05
done
[ -n "$port" ] && [ -n "$gameport" ] || fail "d2devserver did not start: $(cat "$devlog")"
echo "demo: content and account server on 127.0.0.1:$port, game server on 127.0.0.1:$gameport"

persistent=$(mktemp -d "${TMPDIR:-/tmp}/d2demo.XXXXXX")
# The launcher tells the content where its servers are, through the preferences.
printf '{"demo.contentUrl": "http://127.0.0.1:%s", "demo.latest": "1.2", "demo.uploadUrl": "http://127.0.0.1:%s/upload", "demo.accountUrl": "http://127.0.0.1:%s/account/login"}\n' \
  "$port" "$port" "$port" > "$persistent/prefs.json"
echo "demo: persistent folder $persistent"
status=0
# The content asks the host to quit when its flow is done; --seconds is only the safety bound.
out=$("$run" --content "$content" --persistent "$persistent" --seconds 120 --pace real --require-quit) || status=$?
exec 3>&-
kill "$devpid" 2>/dev/null || true
wait "$devpid" 2>/dev/null || true
rm -f "$fifo"
trap - EXIT
echo "$out"
summary=$(printf '%s\n' "$out" | tail -n 1)
[ "$status" -eq 0 ] || fail "d2run exited with $status"
case "$summary" in d2run:*) ;; *) fail "no summary line" ;; esac
case "$summary" in *"boot=ok"*) ;; *) fail "the boot failed" ;; esac
case "$summary" in *"ended_by=quit"*) ;; *) fail "the demo did not finish its flow within the safety bound" ;; esac
case "$summary" in *"assets=inited"*) ;; *) fail "the asset manager did not initialise from the bundles" ;; esac
case "$summary" in *"demo(state=MainCity"*) ;; *) fail "the boot script did not reach the main city" ;; esac
case "$summary" in *"pb=ok cjson=ok"*) ;; *) fail "the pb or cjson round trip failed" ;; esac
case "$summary" in *" timers=0 "*|*" events=0 "*) fail "no timer fired or no event was delivered" ;; esac
case "$summary" in *"update=1.0->1.2 "*) ;; *) fail "the content was not updated from 1.0 to 1.2" ;; esac
case "$summary" in *'script="update script 1.1"'*) ;; *) fail "the script that came with the update did not run" ;; esac
case "$summary" in *"city=1.1"*) ;; *) fail "the changed main-city script was not the one run" ;; esac
case "$summary" in *"online=ok"*) ;; *) fail "the account request, the login or the mini-game failed" ;; esac
case "$summary" in *"login=0 minigame=0"*) ;; *) fail "the login or the mini-game reply was not a success" ;; esac
case "$summary" in *'cell="Archer"'*) ;; *) fail "the table cell was not read" ;; esac
case "$summary" in *"lua_refs_after_teardown=0"*) ;; *) fail "script references were left after teardown" ;; esac
case "$summary" in *'battle="ok"'*) ;; *) fail "the battle did not finish" ;; esac
field() { printf '%s\n' "$summary" | sed -n "s/.* $1=\([^ )]*\).*/\1/p"; }
bframes=$(field battle_frames)
[ "${bframes:-0}" -ge 1875 ] || fail "the battle ran ${bframes:-0} frames, less than 30 seconds"
[ "$(field disconnects)" -ge 1 ] || fail "the server's drop of the battle connection was not seen"
[ "$(field reconnects)" -ge 1 ] || fail "the battle connection was not reconnected"
[ "$(field lost | tr ',' '\n' | grep -cx 0)" -ge 2 ] || fail "the join and the lost frames after the reconnect did not both succeed"
record="$records/demo-battle-1.record"
[ -f "$record" ] || fail "the server wrote no record of the battle"
luajit=$(command -v luajit) || fail "the luajit interpreter is not installed"
replay=$("$luajit" "$root/tools/replay_battle.lua" "$root/examples/demo/media/Main/Scripts/Demo/BattleRules.lua" \
  "$record" "$bframes") || fail "the replay of the server's record failed"
seq=$(field seq)
state=$(field state_hash)
case "$replay" in "seq=$seq state=$state "*) ;; *)
  fail "the client ran seq=$seq state=$state but the server's record replays as $replay" ;; esac
log=$(ls "$persistent"/log_*.txt 2>/dev/null | head -n 1)
[ -n "$log" ] || fail "no log file was written"
grep -q "upload complete!" "$log" || fail "the log upload did not complete"
ls "$uploads"/copy_1001_*.txt >/dev/null 2>&1 || fail "the content server stored no uploaded log"
echo "demo: update log lines:"
grep -E "(updating from|update progress|update finished)" "$log" | sed 's/^/  /' | head -n 12
echo "demo: online steps:"
grep -E "(account|connected to|logged in|flip-card|table cell)" "$log" | sed 's/^/  /' | head -n 8
echo "demo: battle steps:"
grep -E "【battle】" "$log" | sed 's/^/  /' | head -n 14
rseq=$(printf '%s\n' "$replay" | sed -n 's/^seq=\([^ ]*\).*/\1/p')
rstate=$(printf '%s\n' "$replay" | sed -n 's/.* state=\([^ ]*\).*/\1/p')
nsent=$(printf '%s\n' "$summary" | sed -n 's/.* net(sent=\([0-9]*\) received=\([0-9]*\)).*/\1/p')
nrecv=$(printf '%s\n' "$summary" | sed -n 's/.* net(sent=\([0-9]*\) received=\([0-9]*\)).*/\2/p')
versions=$(field update | tr -d '"')
echo "demo: report"
printf '  %-22s %s\n' "content versions" "${versions%%->*} before, ${versions##*->} after" \
  "files" "$(field update_files) downloaded and verified" \
  "host frames" "$(printf '%s\n' "$summary" | sed -n 's/^d2run: world=[a-z]* frames=\([0-9]*\).*/\1/p')" \
  "messages" "$nsent sent, $nrecv received" \
  "battle frames run" "$bframes ($((bframes * 16 / 1000)) s of game time), $(field disconnects) disconnect, $(field reconnects) reconnect, lost-frame replies $(field lost)" \
  "executed sequence" "$seq (client) = $rseq (server's record)" \
  "state hash" "$state (client) = $rstate (the record replayed through the same rules)" \
  "frame time" "mean $(field mean) ms, worst $(field worst) ms" \
  "wall time" "$(field wall)" \
  "uploaded log" "$(ls "$uploads" | head -n 1)" \
  "log file" "$log ($(wc -c <"$log") bytes)"
echo "demo: passed"
