#!/usr/bin/env bash
# The image check over a collection of real P images (FOLDER/p/*, with
# FOLDER/JUDGED.tsv naming the really faulty ones): per rule, the real
# programs it calls damaged or notes, and the damaged decodes of them it
# catches (one bit flipped, one bit put in or left out); the share of random
# images that pass; the verdicts on the really faulty files. The collection
# is not the project's: by default the folder beside the clone,
# ../shared/corpus/more.
#   bench/image_check_corpus.sh [FOLDER]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$root/../shared/corpus/more}
if [ ! -d "$folder/p" ]; then
  echo "No collection of P images at $folder (expected $folder/p): nothing to measure."
  exit 0
fi

build="$root/build-bench"
cmake -S "$root" -B "$build" -G Ninja -DBUILD_TESTING=OFF -DZX81_BENCH=ON >/dev/null
cmake --build "$build" --target image_check_corpus >/dev/null
"$build/bench/image_check_corpus" "$(cd "$folder" && pwd)"
