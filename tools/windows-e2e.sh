#!/usr/bin/env bash
# End-to-end check of the Windows programs under wine against the Linux build:
#  - cinequant.exe on the sample clip and on a Y4M stream piped in writes the same
#    RoQ and codebook cache bytes as the Linux cinequant, and a second run over the
#    same outputs (which replaces them) succeeds and again matches;
#  - roqinfo.exe -check id3 on the result says what the Linux roqinfo says;
#  - soundweave.exe weaves a WAV file into it (DPCM and ADPCM) as the Linux one does.
# Needs tools/build-windows.sh run first (build-windows/) and ffmpeg (to make the Y4M
# stream and the WAV file). Usage: tools/windows-e2e.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-windows
wine=/usr/lib/wine/wine64
win=$out/cmake
[ -x "$win/encoder/cinequant.exe" ] || { echo "windows-e2e: run tools/build-windows.sh first" >&2; exit 1; }

bash tools/sample.sh >/dev/null
lin=$root/build

export WINEPREFIX=$out/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export WINEPATH="$out/prefix/bin"
mkdir -p "$WINEPREFIX"
/usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1 || true
$wine cmd /c exit </dev/null >/dev/null 2>&1 || true
work=$(mktemp -d /tmp/cq-windows-e2e-XXXXXX)
trap '/usr/lib/wine/wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"' EXIT

failures=0
check() { # description, command...
  local what=$1
  shift
  if "$@"; then
    echo "ok: $what"
  else
    echo "FAILED: $what"
    failures=$((failures + 1))
  fi
}

# Runs a program in a folder: "linux" or "windows", the folder, the program, its arguments.
# Standard input comes from $stdin (default /dev/null); the console text, without the
# carriage returns of Windows' text mode, goes to <folder>/<program>.out.
run() {
  local side=$1 dir=$2 program=$3
  shift 3
  local log
  log=$(basename "$program").out
  if [ "$side" = linux ]; then
    (cd "$dir" && "$lin/$program" "$@" <"${stdin:-/dev/null}" 2>&1 | tr -d '\r' >"$log")
  else
    (cd "$dir" && $wine "$win/$program.exe" "$@" <"${stdin:-/dev/null}" 2>&1 | tr -d '\r' >"$log")
  fi
}

same_files() { # two folders: the same file names (the .out logs aside) and bytes
  local a=$1 b=$2 f
  [ "$(cd "$a" && ls | grep -v '\.out$')" = "$(cd "$b" && ls | grep -v '\.out$')" ] || return 1
  for f in $(cd "$a" && ls | grep -v '\.out$'); do cmp -s "$a/$f" "$b/$f" || { echo "  $f differs"; return 1; }; done
}

same_text() { cmp -s "$1" "$2" || { diff "$1" "$2" | head -5; return 1; }; }

# 1. The sample clip (320x240, 90 pictures, stereo sound), twice over the same outputs.
mkdir -p "$work/L" "$work/W"
cp sample/sample.avi "$work/L/"
cp sample/sample.avi "$work/W/"
for pass in 1 2; do
  check "sample clip, run $pass: Linux encodes" run linux "$work/L" encoder/cinequant sample.avi
  check "sample clip, run $pass: Windows encodes" run windows "$work/W" encoder/cinequant sample.avi
  check "sample clip, run $pass: same RoQ and cache bytes" same_files "$work/L" "$work/W"
  check "sample clip, run $pass: same console text" same_text "$work/L/cinequant.out" "$work/W/cinequant.out"
done

# 1b. The sample clip coded to a size at level 1, twice: the first run measures every
# frame, the second takes the rate file the first kept beside its cache.
mkdir -p "$work/LS" "$work/WS"
cp sample/sample.avi "$work/LS/"
cp sample/sample.avi "$work/WS/"
for pass in 1 2; do
  check "sized run $pass: Linux encodes" run linux "$work/LS" encoder/cinequant -quality 1 -filesize 400k sample.avi
  check "sized run $pass: Windows encodes" run windows "$work/WS" encoder/cinequant -quality 1 -filesize 400k sample.avi
  check "sized run $pass: same RoQ, cache and rate file bytes" same_files "$work/LS" "$work/WS"
  check "sized run $pass: same console text" same_text "$work/LS/cinequant.out" "$work/WS/cinequant.out"
done
check "sized run 2: took the rate file" grep -q "using the measurements kept in sample.q1.cbr" "$work/WS/cinequant.out"

# 2. A Y4M stream piped in (the way a Windows user feeds a clip through ffmpeg.exe).
mkdir -p "$work/LY" "$work/WY"
ffmpeg -nostdin -v error -i sample/sample.avi -frames:v 40 -pix_fmt yuv420p -f yuv4mpegpipe "$work/clip.y4m"
for pass in 1 2; do
  stdin=$work/clip.y4m check "Y4M pipe, run $pass: Linux encodes" run linux "$work/LY" encoder/cinequant -o movie.RoQ -
  stdin=$work/clip.y4m check "Y4M pipe, run $pass: Windows encodes" run windows "$work/WY" encoder/cinequant -o movie.RoQ -
  check "Y4M pipe, run $pass: same RoQ and cache bytes" same_files "$work/LY" "$work/WY"
done
# A real pipe into wine, not a redirected file.
mkdir -p "$work/WP"
check "Y4M through a pipe: Windows encodes" \
  bash -c "cd '$work/WP' && cat '$work/clip.y4m' | $wine '$win/encoder/cinequant.exe' -o movie.RoQ - >/dev/null 2>&1"
check "Y4M through a pipe: same RoQ bytes" cmp -s "$work/LY/movie.RoQ" "$work/WP/movie.RoQ"

# 3. roqinfo -check id3 on the results: the same report and status (1 when a
# requirement is broken: the sample's 320x240 is no power of two).
same_check() { # Linux folder, Windows folder, movie
  local a=0 b=0
  run linux "$1" roqinfo/roqinfo -check id3 "$3" || a=$?
  run windows "$2" roqinfo/roqinfo -check id3 "$3" || b=$?
  [ -s "$1/roqinfo.out" ] && [ $a = $b ] && same_text "$1/roqinfo.out" "$2/roqinfo.out"
}
check "roqinfo -check id3 of the sample movie: same report and status" same_check "$work/L" "$work/W" sample.RoQ

# 4. soundweave: a WAV file woven into the piped movie, DPCM and ADPCM.
ffmpeg -nostdin -v error -i sample/sample.avi -vn -acodec pcm_s16le "$work/sound.wav"
for mode in dpcm adpcm; do
  flag=()
  [ $mode = adpcm ] && flag=(-adpcm)
  for side in L W; do
    cp "$work/sound.wav" "$work/${side}Y/"
  done
  check "soundweave $mode: Linux" run linux "$work/LY" soundweave/soundweave "${flag[@]}" sound.wav movie.RoQ woven-$mode.RoQ
  check "soundweave $mode: Windows" run windows "$work/WY" soundweave/soundweave "${flag[@]}" sound.wav movie.RoQ woven-$mode.RoQ
  check "soundweave $mode: same bytes" cmp -s "$work/LY/woven-$mode.RoQ" "$work/WY/woven-$mode.RoQ"
  check "soundweave $mode: same console text" same_text "$work/LY/soundweave.out" "$work/WY/soundweave.out"
done
check "roqinfo -check id3 of the woven movie: same report and status" same_check "$work/LY" "$work/WY" woven-dpcm.RoQ

if [ $failures -ne 0 ]; then
  echo "windows-e2e: $failures checks failed" >&2
  exit 1
fi
echo "windows-e2e: all checks passed"
