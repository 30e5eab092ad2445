# Sourced by the scripts that run the real application under Xvfb. The sourcing script keeps a
# `pids` array of what it started and ends them on exit.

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

# A display of its own: Xvfb of that geometry ("1400x900") on a free display number, logging
# to the file named second; exports DISPLAY and returns once the display answers (1 when it
# never does).
start_display() {
  local display
  for _ in 1 2 3 4 5; do
    display=":$((300 + RANDOM % 600))"
    [ -e "/tmp/.X11-unix/X${display#:}" ] || break
  done
  Xvfb "$display" -screen 0 "$1x24" -nolisten tcp >"$2" 2>&1 &
  local xvfb=$!
  pids+=("$xvfb")
  export DISPLAY=$display
  wait_until 60 "$xvfb" xdotool getdisplaygeometry
}
