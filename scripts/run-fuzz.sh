#!/usr/bin/env bash
# Builds the fuzz targets with the fuzz preset (clang, AddressSanitizer,
# UBSan) and runs each for a short while: bash scripts/run-fuzz.sh [SECONDS]
# Any finding fails the run. The targets that read telegrams start from the
# project's sample telegrams and captures.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz  # the fuzz preset's binaryDir

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc 2>/dev/null || echo 2)"

for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue  # not the autogen directories
  name=$(basename "$fuzzer")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ "$name" != fuzz_telnet ] && seeds=(tests/data tools/p1bridge/samples)
  options=()
  [ -f "fuzz/$name.dict" ] && options=("-dict=fuzz/$name.dict")
  echo "fuzzing $name for $seconds s"
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$build/" "$corpus" "${seeds[@]}" 2>"$build/$name.log" \
    || { tail -n 60 "$build/$name.log"; echo "fuzzing $name found a fault" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
done
