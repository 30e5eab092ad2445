#!/usr/bin/env bash
# Pictures of the real application under Xvfb, with "VELKA_BOARD" pointing at a board that
# velka-server holds on the loopback: the shell wide and narrow and its offline banner once the
# server stops (this machine's own id, let in over the loopback), then, for an id the board
# does not know, the joining view and the sign-in screen that "Sign in again" brings back in
# the same window. Needs Xvfb, openbox and xdotool; `velka`, `velka-server` and `velka-grab`
# built in BUILD.
#
#   velka/test/shell/real_app_pictures.sh BUILD OUT
set -euo pipefail
source "$(dirname "$0")/../x_display.sh"
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 0; }
done

export QT_QPA_PLATFORM=xcb
start_display 1400x900 "$work/xvfb.log" || { echo "Xvfb did not start" >&2; exit 1; }
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
board="ws://127.0.0.1:$port"
serve() {
  "$build/velka_server/velka-server" --data "$work/board" --port "$port" >>"$work/server.log" 2>&1 &
  server=$!
  pids+=($server)
  wait_for /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)"
}
# The application with its own data folder and preferences, as a machine of that id.
run_app() {
  env -u VELKA_MACHINE_ID ${1:+VELKA_MACHINE_ID=$1} VELKA_BOARD="$board" HOME="$work/home-${1:-own}" \
    XDG_CONFIG_HOME="$work/config-${1:-own}" XDG_DATA_HOME="$work/data-${1:-own}" \
    "$build/velka/velka" --data "$work/app-${1:-own}" >>"$work/app.log" 2>&1 &
  app=$!
  pids+=($app)
  window=$(xdotool search --sync --onlyvisible --name '^velka$' | head -1)
}

serve
run_app ""
xdotool windowsize "$window" 1280 800
grab shell-wide
xdotool windowsize "$window" 640 800
grab shell-narrow
xdotool windowsize "$window" 1280 800
kill "$server"
wait "$server" 2>/dev/null || true
# The banner shows once the link stayed down for 4 seconds.
sleep 5
grab shell-offline
kill "$app"
wait "$app" 2>/dev/null || true

serve
run_app stranger-machine
xdotool windowsize "$window" 1000 700
grab joining
# "Sign in again" is the view's one button: Tab reaches it, Space presses it.
xdotool windowactivate --sync "$window" key Tab space
grab sign-in-again
echo "window titles: $(xdotool search --name '^velka$' | wc -l)"
