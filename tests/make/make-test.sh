#!/usr/bin/env bash
# The intro maker, scripts/make-intro.sh, as a maker uses it:
#   bad      a table of faulty contents: each ends with exit code 1 and one line that names
#            the file (line and column where there are some), and nothing is made; an OUT
#            that was there is kept, and a make stopped while it builds leaves nothing
#   empty    an empty content folder gives the ordinary builds byte for byte: scripts/dos.sh's
#            INTRO.EXE, scripts/web.sh's page, intro-capture's frames and sound
#   content  tests/make/content, which changes everything: its DOS build in DOSBox frame for
#            frame like its own intro-capture (the DOSBox test's sound case), its page's hash
#            lines like intro-capture's, its own text on the screen, a 60 fps video of the
#            run's length, the archive with INTRO.EXE first
#   remake   the content with a changed text made again: each build compiles the text alone
#   tests/make/make-test.sh [CASE...]     (default: all)
# Needs build/ (scripts/setup.sh). Work files and the maker's build trees go to
# build-make-test/.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$root/build-make-test"
export MAKE_INTRO_CACHE="$work/cache"
make="$root/scripts/make-intro.sh"
find_word="$root/build/tests/make/find_word"
mkdir -p "$work"
log() { echo "make-test: $*"; }
fail() {
  log "$*"
  return 1
}

# A PNG of W x H in one colour (R G B), for the faulty contents.
png() {  # FILE W H R G B
  python3 - "$@" <<'PY'
import struct, sys, zlib
path, w, h, r, g, b = sys.argv[1], *map(int, sys.argv[2:])
raw = b''.join(b'\0' + bytes([r, g, b]) * w for _ in range(h))
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0))
                       + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b''))
PY
}

# ---- bad ------------------------------------------------------------------------------------
# Each case: a content folder with one fault, and the start of the line that must name it.
bad_case() {  # NAME EXPECTED; the folder is $dir, filled by the caller
  local name="$1" expected="$2" out="$work/bad-out" status
  rm -rf "$out"
  "$make" "$dir" "$out" >"$work/bad.out" 2>"$work/bad.err"
  status=$?
  local lines
  lines="$(wc -l <"$work/bad.err")"
  if [[ $status -ne 1 ]]; then
    fail "bad: $name: exit code $status, not 1"
  elif [[ "$lines" -ne 1 ]] || ! grep -qF -- "make-intro: $expected" "$work/bad.err"; then
    fail "bad: $name: it said ($lines lines): $(cat "$work/bad.err"); wanted make-intro: $expected"
  elif [[ -e "$out" ]] || compgen -G "$work/.bad-out.partial-*" >/dev/null; then
    fail "bad: $name: something was made"
  else
    log "bad: $name: $(cat "$work/bad.err")"
  fi
}

fresh() {  # a content folder with intro.ini lines $@ (one argument a line)
  dir="$work/bad"
  rm -rf "$dir"
  mkdir -p "$dir"
  printf '%s\n' "$@" >"$dir/intro.ini"
}

case_bad() {
  local status=0 d
  fresh "[message]" "file = text.txt"
  printf 'HELLO\nCALL 555 NOW\n' >"$dir/text.txt"
  d="$dir"
  bad_case "a character the font lacks" "$d/text.txt:2:6: \"5\" is not in the font" || status=1

  fresh "[message]" "file = text.txt"
  printf 'HELLO {/flip} WORLD\n' >"$dir/text.txt"
  bad_case "a marker in a wrong place" "$dir/text.txt:1:7: {/flip} without a {flip}" || status=1

  fresh "[message]" "file = text.txt"
  head -c 70000 /dev/zero | tr '\0' 'A' >"$dir/text.txt"
  bad_case "a text that is too long" "$dir/text.txt:1:65536: the text makes 70001 bytes, more than the 65536" || status=1

  fresh "[logo]" "png = logo.png"
  png "$dir/logo.png" 320 50 200 100 0
  bad_case "a logo of a wrong size" "$dir/logo.png" || status=1

  fresh "[logo]" "png = logo.png"
  echo "not a picture" >"$dir/logo.png"
  bad_case "a logo that cannot be read" "$dir/logo.png" || status=1

  fresh "[font]" "sheet = sheet.png"
  png "$dir/sheet.png" 640 37 0 0 0
  bad_case "a sheet whose letters cannot be found" "$dir/sheet.png" || status=1

  fresh "[song]" "file = tune.song"
  sed 's/^def S E-4@2/def S H-4@2/' "$root/tests/make/content/song.song" >"$dir/tune.song"
  local line
  line="$(grep -n '^def S H-4@2' "$dir/tune.song" | cut -d: -f1)"
  [[ -n "$line" ]] || { fail "bad: the song fixture has no 'def S E-4@2' to spoil"; status=1; }
  bad_case "a bad note in the song" "$dir/tune.song:$line:7: " || status=1

  fresh "[song]" "file = tune.song"
  sed 's/^def S E-4@2/def S E-4@31/' "$root/tests/make/content/song.song" >"$dir/tune.song"
  bad_case "an instrument the song lacks" "$dir/tune.song:$line:" || status=1

  fresh "[message]" "file = nothere.txt"
  bad_case "a missing file" "$dir/intro.ini:2:8: $dir/nothere.txt is not there; check the name" ||
    status=1

  fresh "[message]" "file = folder"
  mkdir "$dir/folder"
  bad_case "a file that cannot be read" "$dir/folder: is a folder, not a file" || status=1

  fresh "[logo]" "colour = red"
  bad_case "a setting the format does not know" \
    "$dir/intro.ini:2:1: unknown setting 'colour' in [logo]" || status=1

  # A fault leaves the OUT that was there as it was.
  fresh "[message]" "file = nothere.txt"
  local out="$work/kept"
  rm -rf "$out"
  mkdir -p "$out/dos" "$out/web"
  echo OLD >"$out/dos/INTRO.EXE"
  echo OLD >"$out/web/index.html"
  "$make" "$dir" "$out" >/dev/null 2>&1
  if [[ "$(cat "$out/dos/INTRO.EXE" "$out/web/index.html")" != $'OLD\nOLD' ]]; then
    fail "bad: a failed make changed the OUT that was there"
    status=1
  fi
  # An OUT that is not a made intro is refused before anything is built.
  fresh
  rm -rf "$out"
  mkdir -p "$out"
  echo MINE >"$out/notes"
  "$make" "$dir" "$out" >/dev/null 2>"$work/bad.err"
  if ! grep -qF "make-intro: $out: a folder that holds other things" "$work/bad.err" ||
    [[ "$(cat "$out/notes")" != MINE ]]; then
    fail "bad: a folder of other things was not refused: $(cat "$work/bad.err")"
    status=1
  fi
  # A make stopped while it builds leaves neither OUT nor its partial folder.
  fresh "[message]" "file = text.txt"
  echo "STOPPED $RANDOM" | tr '0-9' 'A-J' >"$dir/text.txt"
  out="$work/stopped"
  rm -rf "$out"
  "$make" "$dir" "$out" >/dev/null 2>&1 &
  local pid=$! i
  for ((i = 0; i < 600; i++)); do
    compgen -G "$work/.stopped.partial-*" >/dev/null && break
    sleep 0.05
  done
  kill -TERM "$pid"
  wait "$pid"
  local code=$?
  if [[ $code -ne 143 ]] || [[ -e "$out" ]] || compgen -G "$work/.stopped.partial-*" >/dev/null; then
    fail "bad: a make stopped by SIGTERM ended with $code and left: $(ls -a "$work" | grep stopped)"
    status=1
  else
    log "bad: a make stopped by SIGTERM leaves no OUT and no partial folder"
  fi
  return $status
}

# ---- empty ----------------------------------------------------------------------------------
case_empty() {
  local dir="$work/empty" out="$work/empty-out" status=0 f
  rm -rf "$dir" "$out"
  mkdir -p "$dir"
  "$make" "$dir" "$out" >"$work/empty.log" 2>&1 || { cat "$work/empty.log"; fail "empty: the make failed"; return 1; }
  "$root/scripts/dos.sh" >/dev/null || return 1
  "$root/scripts/web.sh" >/dev/null || return 1
  cmp "$out/dos/INTRO.EXE" "$root/build-dos/INTRO.EXE" || status=1
  cmp "$out/dos/VELTROK.FNT" "$root/assets/VELTROK.FNT" || status=1
  for f in "$root"/build-web/*; do
    cmp "$f" "$out/web/$(basename "$f")" || status=1
  done
  [[ "$(ls "$out/web" | wc -l)" -eq "$(ls "$root/build-web" | wc -l)" ]] ||
    { fail "empty: the page's folders hold other files"; status=1; }
  local capture="$root/build/capture/intro-capture"
  for bin in "$capture" "$out/bin/intro-capture"; do
    "$bin" --dir "$out/bin" --quiet --hash --wav "$work/$(basename "$(dirname "$bin")").wav" \
      >"$work/$(basename "$(dirname "$bin")").hash" || status=1
  done
  cmp "$work/capture.hash" "$work/bin.hash" || status=1
  cmp "$work/capture.wav" "$work/bin.wav" || status=1
  [[ -f "$out/AURORAVA.zip" && -f "$out/AURORAVA.mp4" && -f "$out/preview.png" ]] ||
    { fail "empty: the archive, the video or the preview is missing: $(ls "$out")"; status=1; }
  ((status == 0)) && log "empty: INTRO.EXE, the page, frames and sound equal the ordinary builds'"
  return $status
}

# ---- content --------------------------------------------------------------------------------
case_content() {
  local out="$work/content-out" status=0
  rm -rf "$out"
  "$make" "$root/tests/make/content" "$out" >"$work/content.log" 2>&1 ||
    { cat "$work/content.log"; fail "content: the make failed"; return 1; }
  sed 's/^/make-test: content: /' "$work/content.log" | grep "make-intro:"
  local gen="$MAKE_INTRO_CACHE/content" key_at name
  key_at="$(cat "$gen/key-at.txt")"
  name="$(cat "$gen/name.txt")"
  [[ "$name" == NIGHTOWL ]] || { fail "content: the DOS name is $name"; status=1; }

  # The archive: INTRO.EXE first, and the DOS folder's files as they are.
  python3 - "$out/$name.zip" "$out/dos" <<'PY' || status=1
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
assert names == ['INTRO.EXE', 'VELTROK.FNT', 'FILE_ID.DIZ'], names
for n in names:
    assert z.read(n) == open(f'{sys.argv[2]}/{n}', 'rb').read(), n
print('make-test: content: the archive holds INTRO.EXE first and the DOS folder as it is')
PY

  # Its own text on the screen: the first word, in the frames of its first crossing.
  local frames="$work/content-frames" list
  rm -rf "$frames"
  list="$(seq -s, 150 10 700)"
  "$out/bin/intro-capture" --dir "$out/bin" --quiet --frames 701 --png "$frames" --only "$list" ||
    status=1
  "$find_word" "$gen/VELTROK.FNT" "$gen/include/demo/art/widths.inc" WELCOME "$frames"/*.png |
    sed 's/^/make-test: content: /' || { fail "content: WELCOME is not on the screen"; status=1; }
  if "$find_word" "$root/assets/VELTROK.FNT" "$root/demo/art/widths.inc" CALL \
    "$frames"/*.png >/dev/null; then
    fail "content: the intro's own text is on the screen"
    status=1
  fi

  # The video: 60 frames a second over the run's length.
  local run_frames want got rate
  run_frames="$("$out/bin/intro-capture" --dir "$out/bin" --quiet --key-at "$key_at" --hash | wc -l)"
  want="$(python3 -c "import math; print(math.ceil($run_frames * 60 / 70.086))")"
  read -r rate got < <(ffprobe -v error -select_streams v:0 -count_frames \
    -show_entries stream=r_frame_rate,nb_read_frames -of csv=p=0 "$out/$name.mp4" | tr ',' ' ')
  if [[ "$rate" != 60/1 ]] || ((got < want - 1 || got > want + 1)); then
    fail "content: the video has $got frames at $rate, not about $want at 60/1 ($run_frames frames at 70.086)"
    status=1
  else
    log "content: the video: $got frames at 60 fps for the run's $run_frames at 70.086"
  fi

  # The page's hash lines like intro-capture's.
  (cd "$root/tests/web" && [[ -d node_modules ]] ||
    npm ci --no-audit --no-fund --loglevel=error </dev/null) || status=1
  node "$root/tests/web/made_page_test.mjs" "$out/web" "$out/bin/intro-capture" "$out/bin" \
    "$key_at" "Night Owl BBS" | sed 's/^/make-test: content: /'
  ((PIPESTATUS[0] == 0)) || status=1

  # In DOSBox, frame for frame and write for write like its own intro-capture.
  DOS_BUILD="$out/dos" DOS_CAPTURE="$out/bin/intro-capture" DOS_FONT="$out/dos/VELTROK.FNT" DOS_TEST_WORK="$work/dosbox" \
    "$root/tests/dos/dosbox-test.sh" sound | sed 's/^/make-test: content: /'
  ((PIPESTATUS[0] == 0)) || status=1
  return $status
}

# ---- remake ---------------------------------------------------------------------------------
case_remake() {
  local dir="$work/remake" out="$work/remake-out" status=0 part compiled
  rm -rf "$dir"
  cp -r "$root/tests/make/content" "$dir"
  "$make" "$dir" "$out" >/dev/null 2>&1 || { fail "remake: the first make failed"; return 1; }
  echo "and one more line" >>"$dir/message.txt"
  "$make" "$dir" "$out" >/dev/null 2>&1 || { fail "remake: the second make failed"; return 1; }
  for part in native dos web; do
    compiled="$(grep -o 'Building CXX object [^ ]*' "$MAKE_INTRO_CACHE/logs/$part.log" | sed 's/.*\///')"
    if [[ "$compiled" != message.cpp.o && "$compiled" != message.cpp.obj ]]; then
      fail "remake: the $part build compiled: $(echo $compiled)"
      status=1
    fi
  done
  ((status == 0)) && log "remake: each build compiled message.cpp alone"
  return $status
}

cases=("$@")
((${#cases[@]})) || cases=(bad empty content remake)
status=0
for c in "${cases[@]}"; do
  if "case_$c"; then log "$c: passed"; else log "$c: FAILED"; status=1; fi
done
exit $status
