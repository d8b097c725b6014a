#!/usr/bin/env bash
# Builds the fuzz targets with the fuzz preset (clang, AddressSanitizer,
# UBSan) and runs each for a short while, as many at once as the machine
# has cores (at most FUZZ_JOBS when set):
#   bash scripts/run-fuzz.sh [SECONDS]
# Any finding fails the run. The targets that read telegrams start from the
# project's sample telegrams and captures.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz  # the fuzz preset's binaryDir
jobs=${FUZZ_JOBS:-$(nproc 2>/dev/null || echo 2)}
# AddressSanitizer keeps 256 MiB of freed memory from reuse and fills every
# new block: on a virtual machine the page faults of that fresh memory took
# half of a decoder target's time. A quarantine of 16 MiB still holds the
# blocks that the last few thousand inputs freed. Options given by the
# caller come after these and win.
export ASAN_OPTIONS="quarantine_size_mb=16:max_malloc_fill_size=0${ASAN_OPTIONS:+:$ASAN_OPTIONS}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc 2>/dev/null || echo 2)"

# Runs one target for the given time; its output goes to its log.
fuzz() {
  local fuzzer=$1 name
  name=$(basename "$fuzzer")
  local corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  local seeds=() options=()
  [ "$name" != fuzz_telnet ] && seeds=(tests/data tools/p1bridge/samples)
  # The decoder's outputs are fuzzed with the decoder's dictionary.
  local dict="fuzz/$name.dict"
  [ "$name" = fuzz_telegramoutputs ] && dict=fuzz/fuzz_fulltelegram.dict
  [ -f "$dict" ] && options=("-dict=$dict")
  "$fuzzer" -max_total_time="$seconds" -print_final_stats=1 "${options[@]}" \
    -artifact_prefix="$build/$name-" "$corpus" "${seeds[@]}" >"$build/$name.log" 2>&1
}

# Reports how the run of name ended; false when it found a fault.
report() {
  local name=$1 status=$2
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/$name.log"
    echo "fuzzing $name found a fault (log: $build/$name.log)" >&2
    return 1
  fi
  echo "$name: $(grep -E '^stat::number_of_executed_units' "$build/$name.log" | grep -oE '[0-9]+$' || echo '?') inputs in $seconds s"
}

declare -A running=()  # process id -> target name
failed=0
# Waits for one of the running targets to end and reports it.
reapone() {
  local pid status=0
  wait -n -p pid "${!running[@]}" || status=$?
  report "${running[$pid]}" "$status" || failed=1
  unset "running[$pid]"
}

for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue  # not the autogen directories
  while [ "${#running[@]}" -ge "$jobs" ]; do reapone; done
  echo "fuzzing $(basename "$fuzzer") for $seconds s"
  fuzz "$fuzzer" &
  running[$!]=$(basename "$fuzzer")
done
while [ "${#running[@]}" -gt 0 ]; do reapone; done
exit "$failed"
