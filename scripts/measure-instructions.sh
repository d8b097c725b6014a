#!/usr/bin/env bash
# Counts the instructions of the telegram decoders per telegram, under
# callgrind: the line split (the floor the walk cannot beat), the window's
# walk and the full decode of the bridge's DSMR 5.0 sample, as
# bench_telegram times them, and the two ratios they are held to (the walk
# at most 4 times the split, the full decode at most 3.5 times the walk).
# Instruction counts do not move with other work on the machine, as times
# do. Each loop runs ROUNDS and three times ROUNDS times; the difference of
# the two counts, per iteration, leaves start-up and first use out.
#
# Usage: scripts/measure-instructions.sh [BUILD] [ROUNDS]
#        (defaults: build-release, 1000). Needs valgrind (Debian: valgrind).
set -euo pipefail

build=${1:-build-release}
rounds=${2:-1000}
if ! command -v valgrind >/dev/null; then
  echo "measure-instructions: valgrind is missing" >&2
  exit 2
fi
cmake --build "$build" --target walkloops >/dev/null
program="$build/bench/walkloops"

# The instructions of one run of the loop $1, $2 times.
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$program" "$1" "$2" 2>&1 \
    | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

# The instructions of one iteration of the loop $1.
periteration() {
  local once thrice
  once=$(instructions "$1" "$rounds")
  thrice=$(instructions "$1" $(( 3 * rounds )))
  echo $(( (thrice - once) / (2 * rounds) ))
}

split=$(periteration split)
walk=$(periteration walk)
full=$(periteration full)
printf 'instructions per telegram: split %d, walk %d, full decode %d\n' "$split" "$walk" "$full"
awk -v s="$split" -v w="$walk" -v f="$full" 'BEGIN {
  printf "walk / line-split floor: %.2f (at most 4)\n", w / s
  printf "full decode with CRC / walk: %.2f (at most 3.5)\n", f / w
}'
