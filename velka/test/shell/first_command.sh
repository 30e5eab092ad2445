#!/usr/bin/env bash
# Runs the README's first command, `bash scripts/run`, as a newcomer would on a desktop (under
# Xvfb with openbox), with a home of its own: the application's window appears, titled "velka",
# on the board that velka-server holds in the default data folder (its category tabs drawn,
# which the shell does only once the board's columns and bots came in over the link), and
# closing the window leaves no velka-server running. Saves the picture of the window as
# BUILD/first-command.png. Exits 77 (skipped) when Xvfb, openbox or xdotool is missing.
#
#   velka/test/shell/first_command.sh SOURCE BUILD
set -euo pipefail
source "$(dirname "$0")/../x_display.sh"
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

fail() {
  echo "FAILED: $*" >&2
  echo "--- scripts/run said:" >&2
  cat "$work/run.log" >&2 || true
  exit 1
}

# The newcomer's own machine: a home, folders and a port of its own, nothing of velka's set.
mkdir -p "$work/home" "$work/run"
chmod 700 "$work/run"
export HOME="$work/home"
export XDG_DATA_HOME="$work/home/.local/share"
export XDG_CONFIG_HOME="$work/home/.config"
export XDG_CACHE_HOME="$work/home/.cache"
export XDG_RUNTIME_DIR="$work/run"
unset VELKA_DATA VELKA_BOARD VELKA_HOST VELKA_ALLOW VELKA_CLIENT VELKA_MACHINE_ID VELKA_MACHINE_NAME
export VELKA_PORT=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
export VELKA_BUILD_DIR="$build"
export QT_QPA_PLATFORM=xcb

# A display of its own, with a window manager to close the window as a person does.
start_display 1400x900 "$work/xvfb.log" || fail "Xvfb did not start"
start_window_manager "$work/openbox.log" || fail "openbox did not start"

cd "$source_dir"
bash scripts/run >"$work/run.log" 2>&1 &
run=$!
pids+=($run)

# Installing what is missing and building come first: a generous deadline.
find_window() { xdotool search --onlyvisible --name '^velka$' | head -1 | grep -q .; }
wait_until 900 "$run" find_window || fail "no window titled velka appeared"
window=$(xdotool search --onlyvisible --name '^velka$' | head -1)
[ "$(xdotool getwindowname "$window")" = "velka" ] || fail "the window is titled $(xdotool getwindowname "$window")"
served=$(grep -o 'listening on ws://[^ ]*' "$work/run.log" | head -1)
[ -n "$served" ] || fail "velka-server did not say where it serves"
case "$served" in *":$VELKA_PORT") ;; *) fail "velka-server serves $served, not port $VELKA_PORT" ;; esac

# The board's category tabs ("All", "Work", "Personal" on a new board), one of them selected: a
# run of the selected tab's fill (#21344A) in the window's top rows. While the board is not
# reached the shell shows its joining face there instead.
tabs_drawn() {
  "$build/velka/velka-grab" "$work/window.ppm" "$window" &&
    /usr/bin/python3 - "$work/window.ppm" <<'PYTHON'
import sys
data = open(sys.argv[1], "rb").read()
fields, at = [], 0
while len(fields) < 4:
    while data[at:at + 1].isspace():
        at += 1
    if data[at:at + 1] == b"#":
        at = data.index(b"\n", at)
        continue
    end = at
    while not data[end:end + 1].isspace():
        end += 1
    fields.append(data[at:end])
    at = end
at += 1
width, height = int(fields[1]), int(fields[2])
pixels = data[at:]
fill = (0x21, 0x34, 0x4A)
rows = 0
for y in range(min(height, 80)):
    run = longest = 0
    for x in range(width):
        i = 3 * (y * width + x)
        if all(abs(pixels[i + c] - fill[c]) <= 2 for c in range(3)):
            run += 1
            longest = max(longest, run)
        else:
            run = 0
    if longest >= 20:
        rows += 1
sys.exit(0 if rows >= 16 else 1)
PYTHON
}
wait_until 300 "$run" tabs_drawn || fail "the window never showed the board's category tabs"
"$build/velka/velka-grab" "$build/first-command.png" "$window" || true
grep -q '(windows) joined' "$work/run.log" || fail "the application never joined the board"

# Closing the window quits the application, and scripts/run then stops velka-server.
server=$(pgrep -P "$run" -x velka-server | head -1 || true)
[ -n "$server" ] || fail "scripts/run started no velka-server"
[ -e "$XDG_DATA_HOME/velka/board/.lock" ] || fail "velka-server does not hold the default data folder"
timeout 60 xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 || fail "the window could not be closed"
run_ended() { ! kill -0 "$run" 2>/dev/null; }
wait_until 120 "" run_ended || fail "scripts/run did not end after its window closed"
code=0
wait "$run" || code=$?
[ "$code" -eq 0 ] || fail "scripts/run ended with $code"
server_gone() { ! kill -0 "$server" 2>/dev/null; }
wait_until 60 "" server_gone || fail "velka-server still runs after the window closed"
! pgrep -f -- "$XDG_DATA_HOME/velka/board" >/dev/null || fail "a velka-server still holds the default board"
[ ! -e "$XDG_DATA_HOME/velka/board/.lock" ] || fail "the default data folder is still locked"
echo "the window titled velka showed the default board; closing it stopped velka-server"
