#!/usr/bin/env bash
# Pictures of the real application under Xvfb unlocking the board's vault: velka-server holds a
# board whose vault was made with a passphrase and is locked again by a restart; the shell shows
# the vault banner, its "Unlock" opens the vault dialog, the passphrase typed there opens the
# vault and the banner goes. Fails when the passphrase shows in a log line. Needs Xvfb, openbox
# and xdotool; `velka`, `velka-server` and `velka-grab` built in BUILD.
#
#   velka/test/dialogs/real_app_vault.sh BUILD OUT
set -euo pipefail
source "$(dirname "$0")/../x_display.sh"
source_dir=$(cd "$(dirname "$0")/../../.." && pwd)
build=$(cd "$1" && pwd)
out=$2
mkdir -p "$out"
out=$(cd "$out" && pwd)
for tool in Xvfb openbox xdotool; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 0; }
done
passphrase="ginger-lighthouse-42"

export QT_QPA_PLATFORM=xcb
start_display 1400x900 "$work/xvfb.log" || { echo "Xvfb did not start" >&2; exit 1; }
start_window_manager "$work/openbox.log" || { echo "openbox did not start" >&2; exit 1; }

port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
serve() {
  VELKA_MACHINE_ID=desk "$build/velka_server/velka-server" --data "$work/board" --port "$port" >>"$work/server.log" 2>&1 &
  server=$!
  pids+=($server)
  wait_for /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1)"
}

serve
echo "[[\"vault:set-passphrase\", [\"$passphrase\", false]]]" >"$work/make-vault.json"
/usr/bin/python3 "$source_dir/velka_engine/test/requests_client.py" "$port" "$work/make-vault.json" >/dev/null
rm "$work/make-vault.json"
# The engine never keeps a passphrase: started again, its vault is locked.
kill "$server"
wait "$server" 2>/dev/null || true
serve

VELKA_MACHINE_ID=desk VELKA_BOARD="ws://127.0.0.1:$port" HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  XDG_DATA_HOME="$work/data" "$build/velka/velka" --data "$work/app" >>"$work/app.log" 2>&1 &
pids+=($!)
window=$(xdotool search --sync --onlyvisible --name '^velka$' | head -1)
xdotool windowsize "$window" 1280 800
grab vault-banner
# The banner's "Unlock" stands at the right end of its text, at the top of the board.
xdotool mousemove --window "$window" 986 31 click 1
grab vault-dialog
xdotool type --delay 30 "$passphrase"
xdotool key Return
grab vault-unlocked
if grep -q "$passphrase" "$work/server.log" "$work/app.log"; then
  echo "the passphrase shows in a log line" >&2
  exit 1
fi
