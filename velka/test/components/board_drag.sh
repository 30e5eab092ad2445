#!/usr/bin/env bash
# One real drag of a card on the board view, under Xvfb with openbox, by xdotool's pointer:
# velka-board-window shows the board of a board velka-server holds and says where the card and
# the "review" column are; the pointer drags the card there; the task's file then shows the
# new column, and after it the card stands in that column. Exits 77 (skipped) when Xvfb,
# openbox or xdotool is missing.
#
#   velka/test/components/board_drag.sh BUILD
set -euo pipefail
build=$(cd "$1" && pwd)
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAILED: $*" >&2
  cat "$work/window.log" "$work/window.err" >&2 || true
  exit 1
}
# Polls until the command succeeds or the deadline (seconds) passes.
wait_until() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    [ "$(date +%s)" -ge "$deadline" ] && return 1
    sleep 0.1
  done
}

for _ in 1 2 3 4 5; do
  display=":$((300 + RANDOM % 600))"
  [ -e "/tmp/.X11-unix/X${display#:}" ] || break
done
Xvfb "$display" -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
export DISPLAY=$display QT_QPA_PLATFORM=xcb
wait_until 60 xdotool getdisplaygeometry || fail "Xvfb did not start"
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

"$build/velka/velka-board-window" drag >"$work/window.log" 2>"$work/window.err" &
window=$!
pids+=($window)
wait_until 120 grep -q '^column ' "$work/window.log" || fail "the board did not say where its card is"
read -r _ cx cy < <(grep '^card ' "$work/window.log")
read -r _ tx ty < <(grep '^column ' "$work/window.log")

# A person's drag: press on the card, move in steps with the button held, release over the column.
xdotool mousemove "$cx" "$cy"
xdotool mousedown 1
for step in 1 2 3 4 5 6 7 8 9 10; do
  xdotool mousemove $((cx + (tx - cx) * step / 10)) $((cy + (ty - cy) * step / 10))
  sleep 0.05
done
xdotool mousemove "$tx" "$ty"
xdotool mouseup 1

wait_until 60 grep -q '^card$' "$work/window.log" || fail "the card did not move to the column"
[ "$(grep -n '' "$work/window.log" | grep -E ':(file|card)$' | cut -d: -f2 | tr '\n' ' ')" = "file card " ] ||
  fail "the task file did not show the new column before the card moved"
wait "$window" || fail "the board window ended with a failure"
echo "the card was dragged to review: its file showed the column, then the card moved"
