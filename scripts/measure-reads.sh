#!/usr/bin/env bash
# Measures how p1read reads a bridge that sends like a real meter (p1bridge,
# paced at the line's speed):
#   1. the first read (p1read --connect, no --follow) at random start times,
#      at 115200 baud (DSMR 5.0 sample) and 9600 baud (DSMR 2.2 sample, a
#      telegram every second to keep the run short): how many show a whole
#      telegram, and the time from start to the telegram shown (median, worst);
#   2. p1read --follow --interval 0 for a while at 115200 baud, as the line
#      carries it and with --chunk 16: telegrams shown against telegrams sent.
# Usage: scripts/measure-reads.sh [BUILD] [CONNECTIONS] [FOLLOW_SECONDS]
# (defaults: build, 100, 120). Prints a report; takes about
# CONNECTIONS * 2.2 s + 2 * FOLLOW_SECONDS.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bridgeport.sh"
samples="$root/tools/p1bridge/samples"
build=${1:-build}
connections=${2:-100}
follow_seconds=${3:-120}
p1read="$build/p1read"
p1bridge="$build/p1bridge"
for program in "$p1read" "$p1bridge"; do
  if [ ! -x "$program" ]; then
    echo "measure-reads: $program is not built" >&2
    exit 2
  fi
done

work=$(mktemp -d)
bridge_pid=
stop_bridge() {
  if [ -n "$bridge_pid" ]; then
    kill "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
    bridge_pid=
  fi
}
trap 'stop_bridge; rm -rf "$work"' EXIT

# Starts p1bridge on a free port with the arguments given; sets port.
start_bridge() {
  "$p1bridge" --port 0 "$@" >"$work/bridge.out" 2>"$work/bridge.err" &
  bridge_pid=$!
  if ! port=$(bridge_port_of "$bridge_pid" "$work/bridge.out"); then
    echo "measure-reads: p1bridge did not start: $(cat "$work/bridge.err")" >&2
    exit 1
  fi
}

now_ms() {
  echo $(( $(date +%s%N) / 1000000 ))
}

# The number of rows in each JSON line of standard input, one per line.
row_counts() {
  awk '{ print gsub(/"row":/, "") }'
}

# The Timestamp row's value of each JSON line of standard input.
timestamps() {
  sed -n 's/.*"description":"Timestamp","row":[0-9]*,"unit":"","value":"\([^"]*\)".*/\1/p'
}

# Median and largest of the numbers on standard input.
median_worst() {
  sort -n | awk '{ v[NR] = $1 } END { if (NR) printf "median %d ms, worst %d ms", v[int((NR + 1) / 2)], v[NR] }'
}

# The rows p1read shows for the whole telegram of the sample named $1.
sample_rows() {
  "$p1read" --json "$samples/telegram_$1.txt" | row_counts
}

# First reads against a bridge simulating the sample named $1, started with
# the further arguments: whole telegrams shown and the time to the first.
first_reads() {
  local sample=$1
  shift
  local rows
  rows=$(sample_rows "$sample")
  start_bridge --meter "$sample" "$@"
  local whole=0 cut=0 none=0
  : >"$work/times"
  for _ in $(seq "$connections"); do
    sleep "$((RANDOM % 2)).$(printf %03d $((RANDOM % 1000)))"
    local started ended status=0
    started=$(now_ms)
    "$p1read" --connect 127.0.0.1 "$port" --json --wait 10 >"$work/read.out" 2>/dev/null || status=$?
    ended=$(now_ms)
    local shown
    shown=$(row_counts <"$work/read.out" | head -n 1)
    if [ "$status" -eq 0 ] && [ "${shown:-0}" -eq "$rows" ]; then
      whole=$((whole + 1))
      echo $((ended - started)) >>"$work/times"
    elif [ "$status" -eq 0 ]; then
      cut=$((cut + 1))
    else
      none=$((none + 1))
    fi
  done
  stop_bridge
  echo "  $sample${*:+ $*}: $whole of $connections whole, $cut cut short, $none without a telegram;" \
    "start to telegram shown: $(median_worst <"$work/times")"
}

# p1read --follow --interval 0 for follow_seconds against a bridge
# simulating the DSMR 5.0 sample, started with the arguments given:
# telegrams shown against telegrams sent after the first one shown.
follow_run() {
  local rows
  rows=$(sample_rows dsmr50)
  start_bridge --meter dsmr50 "$@"
  "$p1read" --connect 127.0.0.1 "$port" --follow --interval 0 --json >"$work/follow.out" 2>"$work/follow.err" &
  local reader=$!
  sleep "$follow_seconds"
  # Stop half a second past a whole second: the telegram of that second is
  # through (about 80 ms at 115200 baud).
  local ms
  ms=$(now_ms)
  sleep "0.$(printf %03d $(( (1500 - ms % 1000) % 1000 )))"
  local stopped=$(( $(now_ms) / 1000 ))
  kill "$reader"
  wait "$reader" || true
  stop_bridge
  # Timestamps as dd-MM-yyyy hh:mm:ss, to seconds since the epoch.
  timestamps <"$work/follow.out" | while read -r stamp; do
    date -d "$(echo "$stamp" | awk -F'[- :]' '{ printf "%s-%s-%s %s:%s:%s", $3, $2, $1, $4, $5, $6 }')" +%s
  done >"$work/stamps"
  local shown distinct first last cut sent
  shown=$(wc -l <"$work/stamps")
  distinct=$(sort -u "$work/stamps" | wc -l)
  first=$(head -n 1 "$work/stamps")
  last=$(tail -n 1 "$work/stamps")
  cut=$(row_counts <"$work/follow.out" | awk -v rows="$rows" '$1 != rows' | wc -l)
  # Sent: every second's telegram from the first shown through the one of
  # the second p1read was stopped in, or the last it showed when it showed
  # one more while stopping.
  sent=$(( (last > stopped ? last : stopped) - first + 1 ))
  echo "  ${*:-as the line carries it}: $shown shown of $sent sent from the first shown on;" \
    "$((shown - distinct)) shown twice, $((sent - distinct)) missing, $cut cut short"
}

echo "First read (p1read --connect) at random start times, $connections each:"
first_reads dsmr50
first_reads dsmr22 --period 1
echo "p1read --follow --interval 0 for $follow_seconds s, DSMR 5.0 at 115200 baud:"
follow_run
follow_run --chunk 16
