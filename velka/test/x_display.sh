# Sourced by the scripts that run the real application under Xvfb: a folder of the script's own
# (`work`) and the processes it starts (`pids`, each added as it starts), both gone on exit.

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Polls until the command succeeds, the process named by the second argument ends, or the
# deadline (seconds, first argument) passes: each poll waits for an event, not for a time.
wait_until() {
  local deadline=$(($(date +%s) + $1)) watched=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    if [ -n "$watched" ] && ! kill -0 "$watched" 2>/dev/null; then return 1; fi
    if [ "$(date +%s)" -ge "$deadline" ]; then return 1; fi
    sleep 0.2
  done
}

# A display of its own: Xvfb of that geometry ("1400x900") logging to the file named second;
# exports DISPLAY and returns once the display answers (1 when it never does). Xvfb picks a free
# display number itself and writes it once it listens: a number guessed here could be taken by
# another test's display at the same moment, and this script would then talk to that one.
start_display() {
  local number="$work/display-number"
  : >"$number"
  Xvfb -displayfd 3 -screen 0 "$1x24" -nolisten tcp 3>"$number" >"$2" 2>&1 &
  local xvfb=$!
  pids+=("$xvfb")
  wait_until 60 "$xvfb" grep -q '[0-9]' "$number" || return 1
  export DISPLAY=":$(tr -dc '0-9' <"$number")"
  wait_until 60 "$xvfb" xdotool getdisplaygeometry
}

# Openbox on that display, logging to the file named first; returns once it manages the display
# (1 when it never does). Until then xdotool finds no window manager to activate or close a
# window through, and a window that came up quickly would be asked too early.
start_window_manager() {
  openbox >"$1" 2>&1 &
  local manager=$!
  pids+=("$manager")
  wait_until 60 "$manager" xdotool get_num_desktops
}

# Waits up to 30 seconds for the command to succeed.
wait_for() {
  wait_until 30 "" "$@" || { echo "gave up waiting for: $*" >&2; return 1; }
}

# A picture of the screen as "$out/NAME.png" (with `build` and `out` set by the script), once the
# window had a moment to draw what it was told.
grab() {
  sleep 2
  "$build/velka/velka-grab" "$out/$1.png"
  echo "saved $out/$1.png"
}
