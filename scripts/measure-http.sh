#!/usr/bin/env bash
# Measures p1collect's web server at a fleet's size: how long /metrics
# takes, what 50 browsers following events add to the collector's processor
# time, and what the dashboard's first load weighs.
#
#   scripts/measure-http.sh [BUILD [METERS [SECONDS [CLIENTS]]]]
#
# BUILD holds p1collect and p1bridge (default build); METERS simulated
# meters (default 1000) from one p1bridge --meters, read by one p1collect
# publishing to a mosquitto of its own and serving [http] on 127.0.0.1;
# SECONDS the window the processor time is taken over (default 30); CLIENTS
# event streams (default 50), one per meter, each a curl -N that reads as
# a browser's EventSource does.
set -euo pipefail

source "$(dirname "$0")/mosquitto.sh"

build=${1:-build}
meters=${2:-1000}
seconds=${3:-30}
clients=${4:-50}
p1collect="$build/p1collect"
p1bridge="$build/p1bridge"
for program in "$p1collect" "$p1bridge" "$mosquitto_program" curl; do
  if ! command -v "$program" >/dev/null; then
    echo "measure-http: $program is missing" >&2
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

cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"
}

if ! start_mosquitto "$work" 'max_connections -1' 'max_queued_messages 1000000' 'max_inflight_messages 0'; then
  echo "measure-http: mosquitto did not start: $(cat "$work/broker.log")" >&2
  exit 1
fi
pids+=("$broker_pid")

base=$(( 20000 + RANDOM % (12700 - meters) ))
"$p1bridge" --meters "$meters" --port-base "$base" --baud 0 >"$work/bridge.out" 2>"$work/bridge.err" &
pids+=($!)
for _ in $(seq 600); do
  grep -q listening "$work/bridge.out" 2>/dev/null && break
  sleep 0.05
done
grep -q listening "$work/bridge.out" || { echo "measure-http: p1bridge did not start: $(cat "$work/bridge.err")" >&2; exit 1; }

{ printf '[mqtt]\nbroker = 127.0.0.1:%s\nstatus-topic = measure/collector\n[http]\nlisten = 0\n' "$broker_port"
  for i in $(seq 0 $(( meters - 1 ))); do
    printf '[meter/m%d]\nconnect = 127.0.0.1:%d\n' "$i" $(( base + i ))
  done
} >"$work/collect.ini"
"$p1collect" --config "$work/collect.ini" >"$work/collect.out" 2>"$work/collect.err" &
collector=$!
pids+=("$collector")
address=
for _ in $(seq 600); do
  address=$(grep -o 'serving http://[0-9.:]*' "$work/collect.err" | cut -d' ' -f2 || true)
  [ -n "$address" ] && break
  sleep 0.05
done
[ -n "$address" ] || { echo "measure-http: p1collect did not serve: $(cat "$work/collect.err")" >&2; exit 1; }

online=0
for _ in $(seq 120); do
  online=$(curl -s "$address/api/meters" | { grep -o '"status":"online"' || true; } | wc -l)
  [ "$online" -ge "$meters" ] && break
  sleep 0.5
done
echo "p1collect: $online of $meters meters online, serving $address"
sleep 2

# The collector's processor time over a few seconds, as a rate, to take
# what the scrapes cost apart from the reading.
rate_before=$(cpu_seconds "$collector"); start=$(date +%s.%N)
sleep 5
rate=$(awk -v a="$(cpu_seconds "$collector")" -v b="$rate_before" -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { print (a - b) / (e - s) }')

# /metrics: 50 scrapes one after another.
scrape_cpu=$(cpu_seconds "$collector"); scrape_start=$(date +%s.%N)
for _ in $(seq 50); do
  curl -s -o "$work/metrics.txt" -w '%{time_total}\n' "$address/metrics"
done | sort -n >"$work/metrics.times"
awk -v a="$(cpu_seconds "$collector")" -v b="$scrape_cpu" -v s="$scrape_start" -v e="$(date +%s.%N)" -v r="$rate" \
  '{ t[NR] = $1 * 1000 } END { printf "/metrics: median %.1f ms, p90 %.1f ms, max %.1f ms (wall, curl); %.1f ms of the collector'"'"'s processor time each",
       t[int(NR / 2) + 1], t[int(NR * 0.9)], t[NR], ((a - b) - r * (e - s)) / NR * 1000 }' "$work/metrics.times"
printf ', %d lines, %d bytes' "$(wc -l <"$work/metrics.txt")" "$(wc -c <"$work/metrics.txt")"
if command -v promtool >/dev/null; then
  promtool check metrics <"$work/metrics.txt" >/dev/null 2>&1 && printf ', promtool check metrics passes\n' || printf ', promtool check metrics FAILS\n'
else
  printf '\n'
fi

# Processor time of the collector over the window, without and with the
# event streams.
window() {
  local before after
  before=$(cpu_seconds "$collector")
  sleep "$seconds"
  after=$(cpu_seconds "$collector")
  awk -v a="$after" -v b="$before" -v s="$seconds" 'BEGIN { printf "%.1f", (a - b) / s * 100 }'
}
alone=$(window)
streams=()
for i in $(seq 0 $(( clients - 1 ))); do
  curl -s -N "$address/api/meters/m$(( i * meters / clients ))/events" >>"$work/events.$i" 2>/dev/null &
  streams+=($!)
  pids+=($!)
done
sleep 2
with=$(window)
events=$(cat "$work"/events.* | grep -c '^data: ' || true)
for pid in "${streams[@]}"; do kill "$pid" 2>/dev/null || true; done
awk -v a="$alone" -v w="$with" -v c="$clients" -v m="$meters" -v e="$events" -v s="$seconds" 'BEGIN {
  printf "processor time of p1collect at %d meters: %.1f %% alone, %.1f %% with %d event streams (%+.1f %% of its own, %+.1f points); %d events delivered\n",
         m, a, w, c, (w - a) / a * 100, w - a, e }'

# The dashboard's first load: the page, its script, styles, chart library
# and icon, and what it asks of the API at once.
total=0
for path in / /app.js /style.css /uplot.js /uplot.css /favicon.svg /api/meters "/api/meters/m0/hour"; do
  size=$(curl -s --compressed -o /dev/null -w '%{size_download}' "$address$path")
  total=$(( total + size ))
done
echo "first load of the dashboard: $total bytes as a browser takes them, deflated (page, script, styles, chart library, icon, /api/meters of $meters meters, an hour of power)"
