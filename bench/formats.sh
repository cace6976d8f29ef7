#!/usr/bin/env bash
# QEB on worn sound and lossy formats: six real programs of tests/data, each
# recorded twice (QOJ's signal made a 44.1 kHz WAV by sox; castool's own WAV),
# then put through a format or a channel by sox (mp3_encode for MP3, which
# this sox cannot write), each with sox -R, so that its dither repeats.
# castool's and QOJ's pulses are 0.35 ms; the rows "ZX81 pulse rate" make
# them a ZX81's own 0.3 ms (speed 1.17, which makes the rests shorter too),
# which a low rate or a low-pass blurs more. A decoding counts as exact when the image equals the
# bytes the ZX81 saves (up to E_LINE); one that differs with status 0 (the
# image check passed) counts as a false pass. Then the speed on a 5-minute
# 44.1 kHz 16-bit stereo WAV beside sox converting it to a tape signal.
# Prints the tables of bench/README.md's section on formats.
#   bench/formats.sh [BEFORE_QEB [WORK_DIR]]
# BEFORE_QEB, another build's QEB (main's, say), gets a column of its own.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" hyperfine mame-tools sox jq

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target QEB QOJ mp3_encode >/dev/null
before=${1:-}
[ -z "$before" ] || before=$(realpath "$before")
work=${2:-$(mktemp -d /tmp/zx81_formats_XXXXXX)}
mkdir -p "$work"
cd "$work"
echo "Working in $work"

programs=(zxlist_10-REM.p sz81_saverom.p apbf_byteForever.p sz81_tetris1k.p lardo_rcar.p ql_POKE1.p)
# name and the command that makes x.EXT from in.wav ("%" stands for x).
cases=(
  "WAV 44.1 kHz 16-bit|wav|cp in.wav %.wav"
  "8000 Hz 8-bit|wav|sox -R in.wav -r 8000 -b 8 %.wav"
  "11025 Hz 16-bit|wav|sox -R in.wav -r 11025 -b 16 %.wav"
  "MP3 128 kbit/s|mp3|$build/tests/support/mp3_encode in.wav %.mp3 128"
  "MP3 192 kbit/s|mp3|$build/tests/support/mp3_encode in.wav %.mp3 192"
  "Ogg Vorbis -C 3|ogg|sox -R in.wav -C 3 %.ogg"
  "Ogg Vorbis -C 6|ogg|sox -R in.wav -C 6 %.ogg"
  "low-pass 2.5 kHz, 2nd order|wav|sox -R in.wav %.wav lowpass 2500"
  "low-pass 2.5 kHz, 4th order|wav|sox -R in.wav %.wav lowpass 2500 lowpass 2500"
  "low-pass 2.5 kHz, brick wall|wav|sox -R in.wav %.wav sinc -2500"
  "hiss -20 dB|wav|hiss 20"
  "hiss -10 dB|wav|hiss 10"
  "ZX81 pulse rate (speed 1.17)|wav|sox -R in.wav %.wav speed 1.17"
  "the same, 8000 Hz 8-bit|wav|sox -R in.wav -r 8000 -b 8 %.wav speed 1.17"
  "the same, 11025 Hz 16-bit|wav|sox -R in.wav -r 11025 -b 16 %.wav speed 1.17"
  "the same, MP3 128 kbit/s|mp3|sox -R in.wav sped.wav speed 1.17 && $build/tests/support/mp3_encode sped.wav %.mp3 128"
  "the same, 4th-order low-pass 2.5 kHz|wav|sox -R in.wav %.wav speed 1.17 lowpass 2500 lowpass 2500"
)
# White noise whose peak stands DB below the recording's peak, mixed in.
hiss() {
  local peak
  peak=$(sox in.wav -n stat 2>&1 | awk '/Maximum amplitude/ { print $3 }')
  sox -R in.wav noise.wav synth whitenoise vol "$(awk -v p="$peak" -v d="$1" 'BEGIN { print p * 10 ^ (-d / 20) }')"
  sox -R -m -v 1 in.wav -v 1 noise.wav "$2.wav"
}

# exact, false passes of one QEB over every program of one source and case.
declare -A exact false_pass
run() {  # qeb label file saved_bytes program
  local status=0
  timeout 120 setsid -w "$1" "$3" -q -b </dev/null >/dev/null 2>&1 || status=$?
  local out="${3%.*}.p"
  if [ -f "$out" ] && cmp -s "$out" "$4"; then
    exact[$2]=$((${exact[$2]:-0} + 1))
  elif [ "$status" -eq 0 ]; then
    false_pass[$2]=$((${false_pass[$2]:-0} + 1))
  fi
  rm -f "$out"
}

for program in "${programs[@]}"; do
  stem=${program%.*}
  cp "$root/tests/data/$program" "$stem.p"
  # The bytes a ZX81 saves: up to E_LINE (image bytes 11 and 12, low first).
  e_line=$(od -An -tu2 -j11 -N2 "$stem.p" | tr -d ' ')
  head -c $((e_line - 16393)) "$stem.p" >"$stem.saved"
  "$build/QOJ" "$stem.p" -q -b >/dev/null
  sox -R -t raw -r 22050 -e unsigned -b 8 -c 1 "$stem.raw" -r 44100 -b 16 "$stem-qoj.wav"
  castool convert zx81_p "$stem.p" "$stem-castool.wav" >/dev/null
  for source in qoj castool; do
    cp "$stem-$source.wav" in.wav
    for c in "${!cases[@]}"; do
      IFS='|' read -r _ ext command <<<"${cases[$c]}"
      x="$stem-$source-$c"
      if [[ $command == hiss* ]]; then hiss "${command#hiss }" "$x"; else eval "${command//%/$x}" 2>/dev/null; fi
      [ -z "$before" ] || run "$before" "before $source $c" "$x.$ext" "$stem.saved"
      run "$build/QEB" "after $source $c" "$x.$ext" "$stem.saved"
      rm -f "$x.$ext"
    done
  done
done

cell() {  # exact of six, and the false passes
  local e=${exact[$1]:-0} f=${false_pass[$1]:-0}
  if [ "$f" -gt 0 ]; then echo "$e/6 ($f false)"; else echo "$e/6"; fi
}
echo
echo "Exact decodings of 6 programs (false: status 0, image differs)."
echo
if [ -n "$before" ]; then
  echo "| recording | QOJ's signal, before | after | castool's, before | after |"
  echo "| --- | --- | --- | --- | --- |"
else
  echo "| recording | QOJ's signal | castool's |"
  echo "| --- | --- | --- |"
fi
for c in "${!cases[@]}"; do
  IFS='|' read -r name _ _ <<<"${cases[$c]}"
  if [ -n "$before" ]; then
    echo "| $name | $(cell "before qoj $c") | $(cell "after qoj $c") | $(cell "before castool $c") | $(cell "after castool $c") |"
  else
    echo "| $name | $(cell "after qoj $c") | $(cell "after castool $c") |"
  fi
done

# The speed: the largest program here (6379 bytes) through castool, made
# five minutes of 44.1 kHz 16-bit stereo.
cp "$root/tests/data/tw_tw_zx81.p" rec.p
castool convert zx81_p rec.p rec_mono.wav >/dev/null
sox rec_mono.wav -c 2 -b 16 sound.wav vol 0.8 pad 0 300 trim 0 300
commands=("$build/QEB sound.wav -q -b" "sox sound.wav -t raw -r 22050 -e unsigned -b 8 -c 1 sound.raw")
[ -z "$before" ] || commands+=("$before sound.wav -q -b")
hyperfine -N -i --warmup 2 --runs 10 --export-json speed.json "${commands[@]}" >speed.log
echo
echo "5-minute 44.1 kHz 16-bit stereo WAV, medians of 10 runs:"
jq -r '.results[] | "  \(.command): \(.median * 1000 | floor) ms"' speed.json
