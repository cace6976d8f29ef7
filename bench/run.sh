#!/usr/bin/env bash
# Whole-process benchmarks of QEB and QOJ against their floors (dd reading or
# writing as many bytes) and QOJ against MAME's castool; the screen once to
# /dev/null and once to a real terminal (tmux); system calls and bytes sent to
# the screen per image byte; peak memory of QEB on a 1 MB and a 42 MB tape.
# Then the Google Benchmark programs. Prints the tables of bench/README.md.
#   bench/run.sh [WORK_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" hyperfine mame-tools sox time libbenchmark-dev strace tmux jq

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DZX81_BENCH=ON >/dev/null
cmake --build "$build" >/dev/null
qeb="$build/QEB"
# The images here are made-up bytes, which the image check calls damaged, or
# incomplete where the tape is read to its end: QEB ends those with status 3.
decoding() { "$@" || [ $? -eq 3 ]; }
qoj="$build/QOJ"

work=${1:-$(mktemp -d /tmp/zx81_bench_XXXXXX)}
mkdir -p "$work"
cd "$work"
echo "Working in $work"

# A 65535-byte image whose E_LINE (16393 + 65535, taken to 16 bits) makes the
# decoder wait for one byte more than the tape holds: it reads the tape to its end.
"$build/bench/make_image" 65535 16392 big.p
"$qoj" big.p -q -b >/dev/null
mv big.raw tape.raw
# About 1 MB of tape: 11960 + 640 x 1620 samples.
"$build/bench/make_image" 1620 $((16393 + 1620)) small.p
"$qoj" small.p -q -b >/dev/null
"$build/bench/make_image" 16384 $((16393 + 16384)) prog.p
"$qoj" prog.p -q -b >/dev/null
# castool 0.251 crashes on images of 16360 bytes or more: it meets QOJ on 16000.
"$build/bench/make_image" 16000 $((16393 + 16000)) mame.p
decoding "$qeb" tape.raw -q -b >/dev/null
cmp tape.p big.p || { echo "round trip failed: tape.p differs from big.p"; exit 1; }
# A recording as a sound card gives it: a 10000-byte program through castool,
# 44.1 kHz 16-bit stereo, five minutes long (the program fills 4 m 48 s).
"$build/bench/make_image" 10000 $((16393 + 10000)) rec.p
castool convert zx81_p rec.p rec_mono.wav >/dev/null
sox rec_mono.wav -c 2 -b 16 sound.wav vol 0.8 pad 0 30 trim 0 300
decoding "$qeb" sound.wav -q -b >/dev/null
cmp sound.p rec.p || { echo "recording decoded wrong: sound.p differs from rec.p"; exit 1; }
tape_bytes=$(stat -c %s tape.raw)
prog_raw_bytes=$(stat -c %s prog.raw)

# Medians: on a machine shared with other work, a few slow runs move a mean.
# A program and its floor run side by side in rounds of ten runs each, so
# that a slow spell of the machine falls on both; a figure is the median of
# all the rounds' runs of its command (files NAME_ROUND.json).
rounds=4
median() { jq -s -r --argjson i "$2" '[.[].results[$i].times[]] | sort |
  if length % 2 == 1 then .[length / 2 | floor] else (.[length / 2 - 1] + .[length / 2]) / 2 end' "$1"_[0-9]*.json; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v a="$1" 'BEGIN { printf "%.1f", a * 1000 }'; }

# The screen on a pipe that a reader empties as fast as it can; the floors
# the same way, dd's report on the pipe, so that bash and cat are in both.
read_floor_command="dd if=tape.raw of=/dev/null bs=1M"
write_floor_command="dd if=/dev/zero of=floor.raw bs=64K count=$prog_raw_bytes iflag=count_bytes"
for round in $(seq $rounds); do
  hyperfine -N -i --warmup 3 --runs 10 --export-json "decode_$round.json" "$qeb tape.raw -q -b" "$read_floor_command" >"decode_$round.log"
  hyperfine -N --warmup 3 --runs 10 --export-json "encode_$round.json" "$qoj prog.p -q -b" "$write_floor_command" >"encode_$round.log"
  hyperfine --shell=bash --warmup 3 --runs 10 --export-json "pipe_$round.json" \
    "$qeb tape.raw -q -b | cat >/dev/null" "$read_floor_command 2>&1 | cat >/dev/null" \
    "$qoj prog.p -q -b | cat >/dev/null" "$write_floor_command 2>&1 | cat >/dev/null" >"pipe_$round.log"
done
hyperfine -N --warmup 2 --runs 10 --export-json castool_1.json \
  "$qoj mame.p -q -b" "castool convert zx81_p mame.p mame.wav" >castool.log
hyperfine -N -i --warmup 2 --runs 10 --export-json sound_1.json \
  "$qeb sound.wav -q -b" "sox sound.wav -r 22050 -b 8 -e unsigned -c 1 -t raw sound.raw" >sound.log

# The same runs with the screen and the keyboard on a real terminal: an 80x25 tmux pane.
socket=zx81_bench_$$
tmux -L "$socket" new-session -d -c "$work" -x 80 -y 25 "bash -c '
  for round in \$(seq $rounds); do
    hyperfine -i --warmup 2 --runs 10 --export-json decode_tty_\$round.json \
      \"$qeb tape.raw -q -b </dev/tty >/dev/tty\" \"$read_floor_command </dev/tty 2>/dev/tty\" >decode_tty_\$round.log 2>&1
    hyperfine --warmup 2 --runs 10 --export-json encode_tty_\$round.json \
      \"$qoj prog.p -q -b </dev/tty >/dev/tty\" \"$write_floor_command </dev/tty 2>/dev/tty\" >encode_tty_\$round.log 2>&1
  done
  strace -c -f -o strace_qeb_tty.txt $qeb tape.raw -q -b </dev/tty >/dev/tty
  tmux wait-for -S done_$socket'"
tmux -L "$socket" wait-for "done_$socket"
tmux -L "$socket" kill-server 2>/dev/null || true

decoding strace -c -f -o strace_qeb.txt "$qeb" tape.raw -q -b >/dev/null
strace -c -f -o strace_qoj.txt "$qoj" prog.p -q -b >/dev/null
decoding "$qeb" tape.raw -q -b >screen_qeb.bin
calls() { awk '$NF == "total" { print $4 }' "$1"; }
image_bytes=65535

peak_kb() { decoding /usr/bin/time -v "$@" 2>&1 >/dev/null | awk -F': ' '/Maximum resident/ { print $2 }'; }
peak_small=$(peak_kb "$qeb" small.raw -q -b)
peak_big=$(peak_kb "$qeb" tape.raw -q -b)
peak_sound=$(peak_kb "$qeb" sound.wav -q -b)
sox rec_mono.wav -c 2 -b 16 short.wav vol 0.8 trim 0 60
peak_short=$(peak_kb "$qeb" short.wav -q -b)

qeb_median=$(median decode 0)
read_floor=$(median decode 1)
qoj_median=$(median encode 0)
write_floor=$(median encode 1)
qoj_mame=$(median castool 0)
castool_median=$(median castool 1)
qeb_pipe=$(median pipe 0)
read_floor_pipe=$(median pipe 1)
qoj_pipe=$(median pipe 2)
write_floor_pipe=$(median pipe 3)
qeb_tty=$(median decode_tty 0)
read_floor_tty=$(median decode_tty 1)
qeb_sound=$(median sound 0)
sox_sound=$(median sound 1)
qoj_tty=$(median encode_tty 0)
write_floor_tty=$(median encode_tty 1)

cat <<EOF

Tape of a 65535-byte image: $tape_bytes samples; tape of a 16384-byte program: $prog_raw_bytes samples.

| measure | value | target |
| --- | --- | --- |
| QEB -q -b, screen to /dev/null / read floor (dd) | $(ms "$qeb_median") ms / $(ms "$read_floor") ms = $(ratio "$qeb_median" "$read_floor") | 2 or less |
| QEB -q -b, screen on a pipe / read floor, the same | $(ms "$qeb_pipe") ms / $(ms "$read_floor_pipe") ms = $(ratio "$qeb_pipe" "$read_floor_pipe") | 2 or less |
| QEB -q -b, screen on tmux / read floor, the same | $(ms "$qeb_tty") ms / $(ms "$read_floor_tty") ms = $(ratio "$qeb_tty" "$read_floor_tty") | 2 or less |
| QOJ -q -b, screen to /dev/null / write floor (dd) | $(ms "$qoj_median") ms / $(ms "$write_floor") ms = $(ratio "$qoj_median" "$write_floor") | 1.5 or less |
| QOJ -q -b, screen on a pipe / write floor, the same | $(ms "$qoj_pipe") ms / $(ms "$write_floor_pipe") ms = $(ratio "$qoj_pipe" "$write_floor_pipe") | 1.5 or less |
| QOJ -q -b, screen on tmux / write floor, the same | $(ms "$qoj_tty") ms / $(ms "$write_floor_tty") ms = $(ratio "$qoj_tty" "$write_floor_tty") | 1.5 or less |
| QOJ -q -b / castool convert zx81_p, both on the same 16000-byte program | $(ms "$qoj_mame") ms / $(ms "$castool_median") ms = $(ratio "$qoj_mame" "$castool_median") | 0.04 or less |
| QEB peak memory, 1 MB tape / 42 MB tape | $peak_small KB / $peak_big KB | 4096 KB or less, the same |
| QEB -q -b / sox to a tape signal file, 5-minute 44.1 kHz 16-bit stereo WAV | $(ms "$qeb_sound") ms / $(ms "$sox_sound") ms = $(ratio "$qeb_sound" "$sox_sound") | 1 or less |
| QEB peak memory, 1-minute / 5-minute WAV | $peak_short KB / $peak_sound KB | 8192 KB or less, the same |
| QEB system calls per image byte, /dev/null | $(ratio "$(calls strace_qeb.txt)" $image_bytes) | |
| QEB system calls per image byte, tmux | $(ratio "$(calls strace_qeb_tty.txt)" $image_bytes) | |
| QOJ system calls per image byte, /dev/null | $(ratio "$(calls strace_qoj.txt)" 16384) | |
| QEB bytes sent to the screen per image byte | $(ratio "$(stat -c %s screen_qeb.bin)" $image_bytes) | |

EOF
echo "System calls of QEB on /dev/null (strace -c -f):"
head -n 12 strace_qeb.txt
echo "System calls of QEB on tmux:"
head -n 12 strace_qeb_tty.txt

# Five repetitions each, their median the figure.
for program in demodulator_bench synthesiser_bench screen_bench image_check_bench; do
  "$build/bench/$program" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
done
