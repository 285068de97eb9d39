# Sourced by the scripts and tests that do these alike: build a CMake tree, and start a
# display or a sound server of their own that nothing else on the machine uses.
#   configure_and_build [--with WRAPPER] [--quiet] DIR JOBS [CMAKE OPTION...]
#   private_xvfb LOG SCREEN          an Xvfb of its own; sets DISPLAY and xvfb_pid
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

# private_xvfb LOG SCREEN: an Xvfb on the first display number from 200 on whose lock it
# gets (SCREEN as Xvfb's -screen 0 takes it, e.g. 1024x768x24; its messages into LOG), once a
# client gets through to it (needs xdotool). No reset when a client leaves: a reset refuses
# the clients that come meanwhile. Exports DISPLAY and sets xvfb_pid; returns 1 when no
# display could be started.
private_xvfb() {
  local log="$1" screen="$2" i n pid
  xvfb_pid=""
  for ((n = 200; n < 300; n++)); do
    [[ -e "/tmp/.X$n-lock" || -e "/tmp/.X11-unix/X$n" ]] && continue
    Xvfb ":$n" -screen 0 "$screen" -nolisten tcp -noreset 2>"$log" &
    pid=$!
    for ((i = 0; i < 100; i++)); do
      # Ours once its lock names it, up once a client gets through (the socket comes
      # earlier).
      if [[ "$({ tr -d ' \n' <"/tmp/.X$n-lock"; } 2>/dev/null)" == "$pid" ]] &&
        DISPLAY=":$n" xdotool getmouselocation >/dev/null 2>&1; then
        xvfb_pid=$pid
        export DISPLAY=":$n"
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  return 1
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
