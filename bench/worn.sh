#!/usr/bin/env bash
# What QEB reads of worn tapes today: every recipe of tests/worn_recipes made
# of each program below, through QOJ and through MAME's castool
# (tools/worn_recording), and decoded by `QEB file -q -b`. Prints a table
# row per recipe: how many recordings came out byte for byte, how many ended
# with status 0 (the image check passed) yet differ from the program, of
# those how many with no doubtful bit reported (false confidence), and how
# many with status 3 (the check found the damage, or doubts it cannot
# settle), and of the exact ones how many ended with status 3 all the same.
# The recordings, images and QEB's lines and logs stay in WORK_DIR
# (build/worn unless given); programs named after it replace the nine below.
#   bench/worn.sh [WORK_DIR [PROGRAM...]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tools/packages.sh"
ensure_packages "${BUILD_PACKAGES[@]}" sox mame-tools

build="$root/build"
cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=ON >/dev/null
cmake --build "$build" --target QEB QOJ tape_channel >/dev/null

work=${1:-$build/worn}
mkdir -p "$work"
echo "Working in $work"

# Small to middling real programs: plain BASIC, machine code in REM lines,
# a loader's system variables, a Lambda 8300's save.
programs=(zxlist_10-REM.p sz81_saverom.p apbf_byteForever.p sz81_tetris1k.p lardo_rcar.p ql_POKE1.p
          zxlist__8300_keywords.p ql_Characters.P zxlist_DEC-TO-FP-2.p)
if (($# > 1)); then programs=("${@:2}"); fi
recipes="$root/tests/worn_recipes"

# One recording and its decoding: prints "RECIPE ENCODER PROGRAM STATUS exact|differs doubted|sure".
one() {
  local name=$1 program=$2 encoder=$3 channels=$4 strengths=$5 seed=$6
  local out="$work/$name.$encoder.${program%.*}" recording status
  recording=$("$root/tools/worn_recording" "$build" "$root/tests/data/$program" "$encoder" "$channels" "$strengths" \
    "$seed" "$out") || return 0
  status=0
  "$build/QEB" "$recording" -q -b >/dev/null 2>"$out.log" </dev/null || status=$?
  if cmp -s "$out.p" "$out.saved"; then result=exact; else result=differs; fi
  if grep -q "doubtful bit" "$out.log"; then doubt=doubted; else doubt=sure; fi
  echo "$name $encoder $program $status $result $doubt"
}
export -f one
export root build work

grep -v '^#' "$recipes" | while read -r name _ _ channels strengths seed; do
  for program in "${programs[@]}"; do
    for encoder in qoj castool; do
      echo "$name $program $encoder $channels $strengths $seed"
    done
  done
done | xargs -P "${ZX81_BENCH_JOBS:-8}" -L 1 bash -c 'one "$@"' one >"$work/results"

recordings=$((${#programs[@]} * 2))
echo
echo "Each row: ${#programs[@]} programs, each through QOJ and castool ($recordings recordings)."
echo
echo "| recipe | channel | strength | byte for byte | of them QOJ / castool | of them status 3 | status 0, differs | of them with no doubt | status 3 | other status |"
echo "| --- | --- | --- | --- | --- | --- | --- | --- | --- | --- |"
grep -v '^#' "$recipes" | while read -r name _ _ channels strengths _; do
  awk -v name="$name" -v channels="$channels" -v strengths="$strengths" -v total="$recordings" '
    $1 == name {
      n++
      if ($5 == "exact") { exact++; by[$2]++; exact3 += $4 == 3 } else if ($4 == 0) { false0++; sure += $6 == "sure" } else if ($4 == 3) damaged++; else other++
    }
    END {
      if (n != total) { print "| " name " | " n " of " total " recordings made |"; exit }
      printf "| %s | %s | %s | %d/%d = %d %% | %d / %d | %d | %d | %d | %d | %d |\n", name, channels, strengths, exact, n,
             100 * exact / n, by["qoj"], by["castool"], exact3, false0, sure, damaged, other
    }' "$work/results"
done
