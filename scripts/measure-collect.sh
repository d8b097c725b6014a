#!/usr/bin/env bash
# Measures p1collect against N simulated meters (p1bridge --meters N, one
# process, each meter on its own port, a telegram a second, sent at once on
# the whole second) publishing to a mosquitto broker of its own, for each N
# given: the collector's processor time per telegram, its resident memory at
# the end, the telegrams published against those expected, and the delay
# from a telegram's start (its whole second) to its arrival at a subscriber
# on the same broker (median and 99th percentile).
# Usage: scripts/measure-collect.sh [BUILD] [SECONDS] [N...]
#        (defaults: build, 30, 10 100 1000).
# Needs mosquitto and mosquitto_sub (Debian: mosquitto, mosquitto-clients).
set -euo pipefail

build=${1:-build}
seconds=${2:-30}
shift $(( $# > 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10 100 1000)
p1collect="$build/p1collect"
p1bridge="$build/p1bridge"
broker=$(command -v mosquitto || echo /usr/sbin/mosquitto)
subscribe=$(command -v mosquitto_sub || echo mosquitto_sub)
for program in "$p1collect" "$p1bridge" "$broker" "$subscribe"; do
  if [ ! -x "$program" ]; then
    echo "measure-collect: $program is missing" >&2
    exit 2
  fi
done
ulimit -n "$(ulimit -Hn)"

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Starts the broker on a port of 127.0.0.1 its log says it took; sets
# broker_port.
start_broker() {
  for _ in $(seq 20); do
    broker_port=$(( 20000 + RANDOM % 30000 ))
    printf 'listener %s 127.0.0.1\nallow_anonymous true\npersistence false\nmax_queued_messages 100000\nuser %s\n' \
      "$broker_port" "$(id -un)" >"$work/mosquitto.conf"
    "$broker" -v -c "$work/mosquitto.conf" >"$work/broker.log" 2>&1 &
    local pid=$!
    for _ in $(seq 40); do
      if grep -q ' running' "$work/broker.log"; then pids+=("$pid"); return 0; fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
  done
  echo "measure-collect: mosquitto did not start" >&2
  exit 1
}

cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"
}

rss_mb() {
  awk '/^VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$1/status"
}

# Measures N meters; prints one line of figures.
measure() {
  local meters=$1 base
  base=$(( 30000 + RANDOM % 20000 ))
  "$p1bridge" --meters "$meters" --port-base "$base" --baud 0 >"$work/bridge.out" 2>"$work/bridge.err" &
  local bridge=$!
  pids+=("$bridge")
  for _ in $(seq 200); do grep -q listening "$work/bridge.out" 2>/dev/null && break; sleep 0.05; done
  if ! grep -q listening "$work/bridge.out"; then
    echo "measure-collect: p1bridge --meters $meters did not start: $(cat "$work/bridge.err")" >&2
    kill "$bridge"; return 1
  fi
  { printf '[mqtt]\nbroker = 127.0.0.1:%s\nstatus-topic = measure/collector\n' "$broker_port"
    for i in $(seq 0 $(( meters - 1 ))); do
      printf '[meter/m%s]\nconnect = 127.0.0.1:%s\ntopic = measure/m%s\n' "$i" $(( base + i )) "$i"
    done; } >"$work/meters.ini"
  "$p1collect" --config "$work/meters.ini" 2>"$work/collect.err" &
  local collector=$!
  pids+=("$collector")
  sleep 5  # connected, the discovery messages out
  "$subscribe" -p "$broker_port" -t 'measure/+/state' -F '%U' -q 0 >"$work/arrivals" &
  local subscriber=$!
  pids+=("$subscriber")
  sleep 1
  local before after
  before=$(cpu_seconds "$collector")
  sleep "$seconds"
  after=$(cpu_seconds "$collector")
  local rss
  rss=$(rss_mb "$collector")
  kill "$subscriber"; wait "$subscriber" 2>/dev/null || true
  kill -TERM "$collector"; wait "$collector" 2>/dev/null || true
  kill -TERM "$bridge"; wait "$bridge" 2>/dev/null || true
  # A retained message arrives at once on subscribing: those of the first
  # second are left out.
  local start
  start=$(head -n 1 "$work/arrivals" | cut -d. -f1)
  awk -v start="$start" '{ split($1, t, "."); if (t[1] > start) printf "%.3f\n", ("0." t[2]) * 1000 }' \
    "$work/arrivals" | sort -n >"$work/delays"
  awk -v meters="$meters" -v seconds="$seconds" -v before="$before" -v after="$after" -v rss="$rss" '
    { d[NR] = $1 }
    END {
      n = NR; cpu = after - before
      printf "N=%-5d published %6d of ~%6d  CPU %5.1f%% of a core, %6.1f us/telegram  RSS %5.1f MB  delay p50 %6.1f ms p99 %6.1f ms\n",
        meters, n, meters * seconds, cpu / seconds * 100, n ? cpu / n * 1e6 : 0, rss, d[int(n * 0.5) + 1], d[int(n * 0.99) + 1]
    }' "$work/delays"
  { grep -c "bad checksum\|connecting again" "$work/collect.err" || true; } | sed 's/^/  lines of trouble in the collector log: /'
}

start_broker
for meters in "${counts[@]}"; do
  measure "$meters"
done
