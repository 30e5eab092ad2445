#!/usr/bin/env bash
# A bot client started at login ("--background", so no window) under Xvfb with a system tray
# (trayer): its tray icon shows the project's mark, and "Quit" from the icon's menu ends the
# process, although the worker's start is still held at the door of a board that never lets
# the machine in. Exits 77 (skipped) when Xvfb, trayer, xdotool or Python's websockets is
# missing.
#
#   velka/test/host/tray_quit.sh SOURCE BUILD
set -euo pipefail
source "$(dirname "$0")/../x_display.sh"
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
for tool in Xvfb trayer xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done
/usr/bin/python3 -c 'import websockets' 2>/dev/null || { echo "skipped: Python's websockets is not installed"; exit 77; }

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
  for log in app board trayer; do
    echo "--- $log:" >&2
    cat "$work/$log.log" >&2 || true
  done
  exit 1
}


mkdir -p "$work/home" "$work/run" "$work/desk"
chmod 700 "$work/run"
export HOME="$work/home"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share"
export XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/run"
unset VELKA_DATA VELKA_BOARD
export VELKA_MACHINE_ID=desk
export QT_QPA_PLATFORM=xcb
# The tray is the X11 one that trayer hosts, not a session bus's.
unset DBUS_SESSION_BUS_ADDRESS

start_display 800x600 "$work/xvfb.log" || fail "Xvfb did not start"
trayer --edge top --align left --widthtype request --height 32 --SetDockType false --transparent false \
  >"$work/trayer.log" 2>&1 &
pids+=($!)
tray_host=$!
tray_up() { xdotool search --onlyvisible --class trayer | grep -q .; }
wait_until 60 "$tray_host" tray_up || fail "trayer did not start"

# A board that keeps every machine waiting at its door. It serves while its standard input
# stays open: a pipe this script holds.
mkfifo "$work/board-in"
exec 4<>"$work/board-in"
/usr/bin/python3 "$source_dir/velka/test/shell/fixtures/door_peer.py" wait <"$work/board-in" >"$work/board.log" 2>&1 &
pids+=($!)
board=$!
wait_until 60 "$board" grep -q '^port ' "$work/board.log" || fail "the scripted board did not start"
port=$(sed -n 's/^port //p' "$work/board.log" | head -1)

# This machine works for that board as a bot client.
printf '{"mode": "member", "address": "ws://127.0.0.1:%s/api/workers", "worker": true, "token": "machine-1"}\n' \
  "$port" >"$work/desk/.connection.json"
chmod 600 "$work/desk/.connection.json"

"$build/velka/velka" --data "$work/desk" --background >"$work/app.log" 2>&1 &
app=$!
pids+=($app)

# The icon: a window of the application's inside the tray that shows the mark's teal dot.
icon=
icon_shown() {
  local candidate
  for candidate in $(xdotool search --onlyvisible --pid "$app" 2>/dev/null); do
    "$build/velka/velka-grab" "$work/icon.ppm" "$candidate" || continue
    /usr/bin/python3 - "$work/icon.ppm" <<'PYTHON' || continue
import sys
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
pixels = data[at + 1:]
teal = (0x3C, 0xD6, 0xE8)
seen = sum(1 for i in range(0, len(pixels) - 2, 3)
           if all(abs(pixels[i + c] - teal[c]) <= 24 for c in range(3)))
sys.exit(0 if seen >= 2 else 1)
PYTHON
    icon=$candidate
    return 0
  done
  return 1
}
wait_until 120 "$app" icon_shown || fail "no tray icon with the mark appeared"
# Started at login, a bot client shows no window of its own.
! xdotool search --onlyvisible --name '^velka$' | grep -q . || fail "the bot client opened its window"
# Its worker's start is at the board's door, where it stays.
wait_until 120 "$app" grep -q knocked "$work/board.log" || fail "the worker never reached the board"

# "Quit" is the last item of the icon's menu: a right click opens it, Up picks the last item.
xdotool mousemove --window "$icon" 6 6 click 3
menu_open() { [ "$(xdotool search --onlyvisible --pid "$app" | wc -l)" -ge 2 ]; }
wait_until 60 "$app" menu_open || fail "the tray icon's menu did not open"
xdotool key Up Return
app_ended() { ! kill -0 "$app" 2>/dev/null; }
wait_until 60 "" app_ended || fail "Quit from the tray did not end the process"
code=0
wait "$app" || code=$?
[ "$code" -eq 0 ] || fail "the application ended with $code"
echo "the tray showed the icon and its Quit ended the bot client"
