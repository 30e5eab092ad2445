#!/usr/bin/env bash
# One real drag of a card on the board view, under Xvfb with openbox, by xdotool's pointer:
# velka-board-window shows the board of a board velka-server holds and says where the card and
# the "review" column are; the pointer drags the card there; the task's file then shows the
# new column, and after it the card stands in that column. Exits 77 (skipped) when Xvfb,
# openbox or xdotool is missing.
#
#   velka/test/components/board_drag.sh BUILD
set -euo pipefail
source "$(dirname "$0")/../x_display.sh"
build=$(cd "$1" && pwd)
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
fail() {
  echo "FAILED: $*" >&2
  cat "$work/window.log" "$work/window.err" >&2 || true
  exit 1
}

export QT_QPA_PLATFORM=xcb
start_display 1400x900 "$work/xvfb.log" || fail "Xvfb did not start"
start_window_manager "$work/openbox.log" || fail "openbox did not start"

"$build/velka/velka-board-window" drag >"$work/window.log" 2>"$work/window.err" &
window=$!
pids+=($window)
wait_until 120 "" grep -q '^column ' "$work/window.log" || fail "the board did not say where its card is"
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

wait_until 60 "" grep -q '^card$' "$work/window.log" || fail "the card did not move to the column"
[ "$(grep -n '' "$work/window.log" | grep -E ':(file|card)$' | cut -d: -f2 | tr '\n' ' ')" = "file card " ] ||
  fail "the task file did not show the new column before the card moved"
wait "$window" || fail "the board window ended with a failure"
echo "the card was dragged to review: its file showed the column, then the card moved"
