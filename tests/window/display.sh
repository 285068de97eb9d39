# Sourced by the window program's tests: a virtual X display of the test's own, and an end for
# every process the test starts in the background, however the test ends (its last line, an
# exit on a fault, or a signal such as ctest's on a timeout), so that no X server, sound
# server or program of a test is left running.
#   start_display DIR   starts an X server (Xvfb) on a free display and sets DISPLAY; its log
#                       goes to DIR/xvfb.log. A server that does not come up ends the test.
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

xvfb=""
start_display() {
  local file="$1/display" _
  rm -f "$file"
  # The server writes its display's number to descriptor 3 once it takes clients.
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$file" >"$1/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 300); do  # (a loaded machine may take seconds)
    [[ "$(cat "$file" 2>/dev/null)" =~ ^[0-9]+$ ]] && break
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  if ! [[ "$(cat "$file" 2>/dev/null)" =~ ^[0-9]+$ ]]; then
    echo "the X server did not start: $(cat "$1/xvfb.log")" >&2
    exit 1
  fi
  export DISPLAY=":$(cat "$file")"
}

stop_display() {
  [[ -n "$xvfb" ]] || return 0
  kill -TERM "$xvfb" 2>/dev/null
  wait "$xvfb" 2>/dev/null
  xvfb=""
}
