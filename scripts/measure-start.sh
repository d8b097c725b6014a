#!/usr/bin/env bash
# How light the window starts and stays:
#   bash scripts/measure-start.sh [BUILD_DIR] [ROUNDS] [PASSES]
#
# Builds kestrum, p1bridge and the bare Qt window of bench/ in BUILD_DIR
# (default build), starts a virtual display of its own (Xvfb) and, in one run:
#
# 1. Starts, ROUNDS times each (default 5) and in turn, the bare window as
#    Qt starts any program, the bare window without Qt's OpenGL integration
#    (QT_XCB_GL_INTEGRATION=none), and the Kestrum window. For each it
#    reports the median time from the start of the process to its window
#    shown (mapped on the display, as seen from outside by xev) and the
#    median resident memory one second after that.
# 2. Starts p1bridge at its fastest steady pace, a telegram every 0.01 s
#    (its shortest period; --period 0 floods faster than a window shows)
#    sent at once, closing each connection after PASSES telegrams (default
#    10000), and has the window scan continuously against it with interval
#    0: each pass shows one telegram, so the scan makes PASSES passes, and
#    it ends when the bridge closes the connection and the window says so.
#    Reports the window's resident memory every 10 seconds and at the end.
#
# Exits 1 when a target is missed: the window shown within 1.3 times the
# bare window's time (started as Qt starts any program), at most 40 MB
# (40000 kB) resident after the scan, and no growth during it (at most
# 1000 kB from the sample at 10 seconds to the last one before the end).
#
# Needs Xvfb, xev (x11-utils) and xdotool: bash scripts/install-deps.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bridgeport.sh"
build=${1:-build}
rounds=${2:-5}
passes=${3:-10000}
period=0.01
sample_seconds=10
max_ratio=1.3
max_rss_kb=40000
max_growth_kb=1000

for tool in Xvfb xev xdotool cmake; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "measure-start: $tool is missing; install it with: bash scripts/install-deps.sh" >&2
    exit 1
  fi
done

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if ! cmake --build "$build" --target kestrum p1bridge barewindow -j"$(nproc 2>/dev/null || echo 2)" >/dev/null; then
  echo "measure-start: building kestrum, p1bridge and barewindow in $build failed" \
    "(barewindow is built with the benchmarks: configure with -DKESTRUM_BENCH=ON)" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
bare="$build/bench/barewindow"
kestrum="$build/kestrum"

work=$(mktemp -d)
xvfb_pid=
xev_pid=
bridge_pid=
program_pid=

stop() {
  local pid
  for pid in "$program_pid" "$bridge_pid" "$xev_pid" "$xvfb_pid"; do
    if [ -n "$pid" ]; then
      kill -TERM "$pid" 2>/dev/null || true
      wait "$pid" 2>/dev/null || true
    fi
  done
  program_pid= bridge_pid= xev_pid= xvfb_pid=
  exec 3<&- 2>/dev/null || true
  rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The virtual display, on the first free display number.
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp 4>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "measure-start: Xvfb did not start: $(cat "$work/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$(head -1 "$work/display")"

# Every window mapped on the display, read as it happens from descriptor 3.
mkfifo "$work/events"
xev -root -event substructure >"$work/events" &
xev_pid=$!
exec 3<"$work/events"

mapped_window=
# Waits up to $1 seconds for the next window to be mapped; sets
# mapped_window to its id. Fails when none is mapped in time.
wait_mapped() {
  local deadline line
  deadline=$(awk -v now="$EPOCHREALTIME" -v wait="$1" 'BEGIN { printf "%.6f", now + wait }')
  while :; do
    local left
    left=$(awk -v end="$deadline" -v now="$EPOCHREALTIME" 'BEGIN { l = end - now; printf "%.3f", (l > 0 ? l : 0) }')
    if [ "$left" = 0.000 ] || ! IFS= read -r -t "$left" line <&3; then
      return 1
    fi
    case $line in
      MapNotify*)
        IFS= read -r -t 1 line <&3 || return 1
        mapped_window=$(sed -n 's/.*event 0x[0-9a-f]*, window \(0x[0-9a-f]*\).*/\1/p' <<<"$line")
        return 0
        ;;
    esac
  done
}

rss_kb() {
  awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"
}

median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The window's working directory, as make run prepares it.
run="$work/run"
mkdir -p "$run"
cp "$root/assets/Kestrum.jpg" "$root/assets/slimme-meter-3.png" "$run/"
printf '127.0.0.1\n2323\n' >"$run/Kestrum.txt"

shown_seconds=
shown_rss=
# Starts the program "$@" in the window's working directory, measures the
# time until its window is mapped and its resident memory one second later,
# and ends it.
measure_once() {
  local start
  start=$EPOCHREALTIME
  (cd "$run" && exec "$@") >/dev/null 2>&1 &
  program_pid=$!
  if ! wait_mapped 30; then
    echo "measure-start: $* showed no window within 30 seconds" >&2
    exit 1
  fi
  shown_seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.4f", b - a }')
  sleep 1
  shown_rss=$(rss_kb "$program_pid")
  kill -TERM "$program_pid"
  wait "$program_pid" 2>/dev/null || true
  program_pid=
}

kinds=(bare bare_nogl kestrum)
declare -A label=(
  [bare]="bare Qt window"
  [bare_nogl]="bare Qt window, GL integration none"
  [kestrum]="Kestrum window"
)
run_kind() {
  case $1 in
    bare) measure_once env -u QT_XCB_GL_INTEGRATION "$bare" ;;
    bare_nogl) measure_once env QT_XCB_GL_INTEGRATION=none "$bare" ;;
    kestrum) measure_once env -u QT_XCB_GL_INTEGRATION "$kestrum" ;;
  esac
}

echo "measure-start: display $DISPLAY, $rounds rounds, start to window shown and resident memory 1 s later"
for kind in "${kinds[@]}"; do
  run_kind "$kind"  # warms the file cache; not counted
  : >"$work/$kind.seconds"
  : >"$work/$kind.rss"
done
for _ in $(seq "$rounds"); do
  for kind in "${kinds[@]}"; do
    run_kind "$kind"
    echo "$shown_seconds" >>"$work/$kind.seconds"
    echo "$shown_rss" >>"$work/$kind.rss"
  done
done
declare -A seconds rss
for kind in "${kinds[@]}"; do
  seconds[$kind]=$(median <"$work/$kind.seconds")
  rss[$kind]=$(median <"$work/$kind.rss")
  printf '  %-37s shown after %6.3f s (runs: %s), %6.1f MB resident\n' "${label[$kind]}" \
    "${seconds[$kind]}" "$(paste -sd' ' "$work/$kind.seconds")" "$(awk -v k="${rss[$kind]}" 'BEGIN { print k / 1000 }')"
done
ratio=$(awk -v k="${seconds[kestrum]}" -v b="${seconds[bare]}" 'BEGIN { printf "%.2f", k / b }')
echo "  Kestrum's time to shown is $ratio times the bare window's (target at most $max_ratio)"

# The continuous scan against the bridge at its fastest pace.
"$build/p1bridge" --host 127.0.0.1 --port 0 --period "$period" --baud 0 --close-after "$passes" \
  >"$work/bridge.out" 2>"$work/bridge.log" &
bridge_pid=$!
if ! bridge_port=$(bridge_port_of "$bridge_pid" "$work/bridge.out"); then
  echo "measure-start: p1bridge did not start: $(cat "$work/bridge.log")" >&2
  exit 1
fi
printf '127.0.0.1\n%s\n' "$bridge_port" >"$run/Kestrum.txt"

(cd "$run" && exec env -u QT_XCB_GL_INTEGRATION "$kestrum") >/dev/null 2>&1 &
program_pid=$!
if ! wait_mapped 30; then
  echo "measure-start: the window did not show within 30 seconds" >&2
  exit 1
fi
window=$mapped_window
sleep 1
echo "measure-start: continuous scan of $passes passes, interval 0, against p1bridge sending a telegram every $period s"
printf '  %8s %10s\n' "seconds" "resident"
printf '  %8d %7.1f MB\n' 0 "$(awk -v k="$(rss_kb "$program_pid")" 'BEGIN { print k / 1000 }')"
# "Scan continue": the middle of the button PBScanC (545, 215, 126 x 23).
xdotool mousemove --window "$window" 608 226 click 1
start=$EPOCHREALTIME
limit=$(awk -v p="$passes" -v t="$period" 'BEGIN { printf "%d", p * t * 3 + 60 }')
samples=()
ended=
elapsed=0
while [ "$elapsed" -lt "$limit" ]; do
  if wait_mapped "$sample_seconds"; then
    ended=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", b - a }')
    break
  fi
  elapsed=$((elapsed + sample_seconds))
  sample=$(rss_kb "$program_pid")
  samples+=("$sample")
  printf '  %8d %7.1f MB\n' "$elapsed" "$(awk -v k="$sample" 'BEGIN { print k / 1000 }')"
done
if [ -z "$ended" ]; then
  echo "measure-start: the scan did not end within $limit seconds" >&2
  exit 1
fi
final=$(rss_kb "$program_pid")
printf '  %8s %7.1f MB  (end: the bridge closed the connection, the window said so)\n' \
  "$ended" "$(awk -v k="$final" 'BEGIN { print k / 1000 }')"
sent=$(sed -n 's/.*disconnected after \([0-9]*\) telegrams.*/\1/p' "$work/bridge.log" | tail -1)
echo "  p1bridge sent ${sent:-?} telegrams; the scan took $ended s for $passes passes" \
  "($(awk -v p="$passes" -v t="$period" 'BEGIN { print p * t }') s at the bridge's pace)"

failed=0
if awk -v r="$ratio" -v m="$max_ratio" 'BEGIN { exit !(r > m) }'; then
  echo "measure-start: FAILED: time to shown is $ratio times the bare window's, above $max_ratio" >&2
  failed=1
fi
if [ "$final" -gt "$max_rss_kb" ]; then
  echo "measure-start: FAILED: $final kB resident after the scan, above $max_rss_kb kB" >&2
  failed=1
fi
# Growth is judged on the samples taken while the scan ran: at its end the
# window also builds the message that says the bridge closed the connection.
if [ "${#samples[@]}" -ge 2 ]; then
  growth=$((samples[-1] - samples[0]))
  echo "  from ${sample_seconds} s to the last sample the resident memory changed by $growth kB" \
    "(at most $max_growth_kb kB)"
  if [ "$growth" -gt "$max_growth_kb" ]; then
    echo "measure-start: FAILED: resident memory grew by $growth kB during the scan" >&2
    failed=1
  fi
fi
if [ "${sent:-0}" != "$passes" ]; then
  echo "measure-start: FAILED: p1bridge sent ${sent:-no} telegrams, not $passes" >&2
  failed=1
fi
if [ "$failed" -eq 0 ]; then
  echo "measure-start: all targets met"
fi
exit "$failed"
