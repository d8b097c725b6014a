#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UBSan, and runs
# each for a short while. Any finding fails the run. Skipped without clang.
set -euo pipefail
build=${1:-build-fuzz}
seconds=${2:-60}

if ! command -v clang++ >/dev/null 2>&1; then
  echo "clang++ not found: fuzzing skipped"
  exit 0
fi

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRUM_FUZZ=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)"

shopt -s nullglob
for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue  # not the autogen directories
  name=$(basename "$fuzzer")
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  [ -d "fuzz/seeds/$name" ] && seeds=("fuzz/seeds/$name")
  # The telegram decoder starts from the sample telegrams and captures.
  [ "$name" = fuzz_telegram ] && seeds+=("tests/data")
  options=()
  [ -f "fuzz/$name.dict" ] && options=("-dict=fuzz/$name.dict")
  echo "fuzzing $name for $seconds s"
  QT_QPA_PLATFORM=offscreen "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$build/" "$corpus" "${seeds[@]}" 2>"$build/$name.log" \
    || { tail -n 60 "$build/$name.log"; echo "fuzzing $name found a fault" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units' "$build/$name.log" || true
done
