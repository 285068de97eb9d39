# Sourced by the scripts and tests that do these alike: build a CMake tree, and start a
# display or a sound server of their own that nothing else on the machine uses.
#   configure_and_build [--with WRAPPER] [--quiet] DIR JOBS [CMAKE OPTION...]
#   private_xvfb DIR SCREEN          an Xvfb of its own; sets DISPLAY and xvfb_pid
#   private_pulseaudio DIR SINK      a PulseAudio of its own in DIR; sets pulse_pid
# The caller stops what it started (kill "$xvfb_pid", kill "$pulse_pid"), also on failure.

# configure_and_build [--with WRAPPER] [--quiet] DIR JOBS [CMAKE OPTION...]: configures DIR
# (under the top of the tree) with Ninja and the options the first time, when it has no
# build.ninja yet, then builds it with JOBS jobs; a second run builds only what changed.
# WRAPPER goes in front of cmake for the configure step (emcmake for the web page); --quiet
# keeps the configure step's output to itself.
configure_and_build() {
  local wrapper=() quiet=0
  while [[ "${1:-}" == --* ]]; do
    case "$1" in
      --with) wrapper=("$2"); shift 2 ;;
      --quiet) quiet=1; shift ;;
      *) echo "configure_and_build: unknown option $1" >&2; return 2 ;;
    esac
  done
  local root dir jobs
  root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  dir="$root/$1"
  jobs="$2"
  shift 2
  if [[ ! -f "$dir/build.ninja" ]]; then
    if ((quiet)); then
      "${wrapper[@]}" cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null || return 1
    else
      "${wrapper[@]}" cmake -S "$root" -B "$dir" -G Ninja "$@" || return 1
    fi
  fi
  cmake --build "$dir" -j "$jobs"
}

# private_xvfb DIR SCREEN: an Xvfb on a display number of its own choosing (SCREEN as Xvfb's
# -screen 0 takes it, e.g. 1024x768x24; its messages in DIR/xvfb.log, the number it chose in
# DIR/display), once it takes clients. No reset when a client leaves: a reset refuses the
# clients that come meanwhile. Exports DISPLAY and sets xvfb_pid; returns 1 when it did not
# come up (within 30 s: a loaded machine may take seconds).
private_xvfb() {
  local dir="$1" screen="$2" file="$1/display" _
  rm -f "$file"
  # The server writes its display's number to descriptor 3 once it takes clients.
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -noreset 3>"$file" >"$dir/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 300); do
    [[ "$(cat "$file" 2>/dev/null)" =~ ^[0-9]+$ ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ "$(cat "$file" 2>/dev/null)" =~ ^[0-9]+$ ]] || return 1
  export DISPLAY=":$(cat "$file")"
}

# private_pulseaudio DIR SINK: a PulseAudio server on DIR/pulse.sock (its messages appended
# to DIR/pulseaudio.log) with one null sink SINK, mono 16-bit at 48 kHz, as the default sink.
# Exports XDG_RUNTIME_DIR, HOME and PULSE_SERVER for it (in DIR) and sets pulse_pid; returns
# 1 when it did not start. Called again after the server was stopped, it starts it again.
private_pulseaudio() {
  local dir="$1" sink="$2"
  mkdir -p "$dir/runtime" "$dir/home" || return 1
  export XDG_RUNTIME_DIR="$dir/runtime" HOME="$dir/home" PULSE_SERVER="unix:$dir/pulse.sock"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    --load="module-native-protocol-unix socket=$dir/pulse.sock auth-anonymous=1" \
    --load="module-null-sink sink_name=$sink rate=48000 channels=1 format=s16le" \
    >>"$dir/pulseaudio.log" 2>&1 &
  pulse_pid=$!
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink "$sink" >/dev/null 2>&1
}
