# Sourced by the window program's tests: a virtual X display of the test's own, and an end for
# every process the test starts in the background, however the test ends (its last line, an
# exit on a fault, or a signal such as ctest's on a timeout), so that no X server, sound
# server or program of a test is left running.
#   start_display DIR   starts an X server of its own (private_xvfb, scripts/common.sh) and sets
#                       DISPLAY; its log goes to DIR/xvfb.log. One that does not come up ends
#                       the test.
#   stop_display        ends that X server now: the programs on it lose their display.
# The test's processes are its background jobs ("cmd &"); each is one of the test shell's own
# children, and only those are ended.

# The test's background jobs that are still its children (a job that ended is not signalled,
# in case its process number was given to another process since).
own_jobs() {
  local pid
  for pid in $(jobs -p); do
    [[ "$(ps -o ppid= -p "$pid" 2>/dev/null | tr -d ' ')" == "$$" ]] && echo "$pid"
  done
}

end_own_jobs() {
  local pids pid _
  pids="$(own_jobs)"
  [[ -n "$pids" ]] || return 0
  for pid in $pids; do
    kill -CONT "$pid" 2>/dev/null  # (a stopped one, or one whose server is stopped)
    kill -TERM "$pid" 2>/dev/null
  done
  # Two seconds to go, then killed.
  for _ in $(seq 20); do
    [[ -n "$(own_jobs)" ]] || break
    sleep 0.1
  done
  for pid in $(own_jobs); do kill -KILL "$pid" 2>/dev/null; done
  wait 2>/dev/null
}
trap end_own_jobs EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"

xvfb=""
start_display() {
  if ! private_xvfb "$1" 1280x1024x24; then
    echo "the X server did not start: $(cat "$1/xvfb.log")" >&2
    exit 1
  fi
  xvfb=$xvfb_pid
}

stop_display() {
  [[ -n "$xvfb" ]] || return 0
  kill -TERM "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=""
}
