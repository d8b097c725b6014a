#!/usr/bin/env bash
# Measures p1collect's web server at a fleet's size: how long /metrics
# takes, what 50 browsers following events add to the collector's processor
# time, and what the dashboard's first load weighs.
#
#   scripts/measure-http.sh [BUILD [METERS [SECONDS [CLIENTS [ROUNDS]]]]]
#
# BUILD holds p1collect and p1bridge (default build); METERS simulated
# meters (default 1000) from one p1bridge --meters, read by one p1collect
# publishing to a mosquitto of its own and serving [http] on 127.0.0.1;
# CLIENTS event streams (default 50), one per meter, each a curl -N that
# reads as a browser's EventSource does; ROUNDS (default 5) rounds of two
# windows of SECONDS (default 10): the collector alone, then with the
# streams, so that the machine's other load falls on both alike
# (ONE_METER=1: every stream on the same meter). SCRAPES
# (default 31) scrapes of /metrics are timed after 5 that warm up, then a
# few deflated; KEEP_METRICS=FILE keeps the last scrape's text.
#
# Figures are medians. Processor time is the kernel's run time of the
# collector's threads (/proc/PID/task/*/schedstat, in nanoseconds); a
# scrape's is that of libmicrohttpd's threads (MHD-worker), which do
# nothing else while it runs. It exits 1 when a target is missed: /metrics
# within 20 ms, the streams adding at most 10 % to the collector's
# processor time, the first load under 300 kB.
set -euo pipefail

source "$(dirname "$0")/mosquitto.sh"
source "$(dirname "$0")/bridgeport.sh"

build=${1:-build}
meters=${2:-1000}
seconds=${3:-30}
clients=${4:-50}
rounds=${5:-5}
scrapes=${SCRAPES:-31}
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

# Nanoseconds the threads of process $1 have run, all of them or (with $2)
# those named $2.
run_ns() {
  local total=0 task run
  for task in /proc/"$1"/task/*; do
    if [ -z "${2:-}" ] || [ "$(cat "$task/comm" 2>/dev/null)" = "$2" ]; then
      run=$(cut -d' ' -f1 "$task/schedstat" 2>/dev/null || echo 0)
      total=$(( total + run ))
    fi
  done
  echo "$total"
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

echo "machine: $(nproc) processors, load $(uptime | sed 's/.*load average: //')"

if ! start_mosquitto "$work" 'max_connections -1' 'max_queued_messages 1000000' 'max_inflight_messages 0'; then
  echo "measure-http: mosquitto did not start: $(cat "$work/broker.log")" >&2
  exit 1
fi
pids+=("$broker_pid")

if ! start_fleet_bridge "$p1bridge" "$meters" "$work"; then
  echo "measure-http: p1bridge did not start: $(cat "$work/bridge.err")" >&2
  exit 1
fi
pids+=("$fleet_pid")
base=$fleet_base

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

missed=0

# /metrics: scrapes one after another, each on a connection of its own as
# Prometheus' first would be; the first few warm up and are not counted.
for _ in $(seq 5); do curl -s -o /dev/null "$address/metrics"; done
: >"$work/metrics.wall"; : >"$work/metrics.cpu"
for _ in $(seq "$scrapes"); do
  before=$(run_ns "$collector" MHD-worker)
  curl -s -o "$work/metrics.txt" -w '%{time_total}\n' "$address/metrics" >>"$work/metrics.wall"
  after=$(run_ns "$collector" MHD-worker)
  echo $(( after - before )) >>"$work/metrics.cpu"
done
wall=$(awk '{ print $1 * 1000 }' "$work/metrics.wall" | median)
wall90=$(awk '{ print $1 * 1000 }' "$work/metrics.wall" | sort -g | awk '{ v[NR] = $1 } END { print v[int(NR * 0.9 + 0.5)] }')
wallmax=$(awk '{ print $1 * 1000 }' "$work/metrics.wall" | sort -g | tail -1)
scrapecpu=$(awk '{ print $1 / 1e6 }' "$work/metrics.cpu" | median)
printf '/metrics (%d scrapes): median %.1f ms, p90 %.1f ms, max %.1f ms (wall, curl); median %.2f ms of the server'"'"'s processor time each; %d lines, %d bytes' \
  "$scrapes" "$wall" "$wall90" "$wallmax" "$scrapecpu" "$(wc -l <"$work/metrics.txt")" "$(wc -c <"$work/metrics.txt")"
if command -v promtool >/dev/null; then
  promtool check metrics <"$work/metrics.txt" >/dev/null 2>&1 && printf ', promtool check metrics passes\n' || printf ', promtool check metrics FAILS\n'
else
  printf '\n'
fi
awk -v w="$wall" 'BEGIN { exit !(w <= 20) }' || { echo "  target missed: /metrics within 20 ms"; missed=1; }
cp "$work/metrics.txt" "${KEEP_METRICS:-/dev/null}"

# The same deflated, as a browser asks for it (Prometheus asks for gzip
# only, and gets the text as it is).
: >"$work/deflated.wall"; : >"$work/deflated.cpu"
for _ in $(seq 11); do
  before=$(run_ns "$collector" MHD-worker)
  curl -s -H 'Accept-Encoding: deflate' -o "$work/deflated.bin" -w '%{time_total}\n' "$address/metrics" >>"$work/deflated.wall"
  after=$(run_ns "$collector" MHD-worker)
  echo $(( after - before )) >>"$work/deflated.cpu"
done
printf '/metrics deflated (11 scrapes): median %.1f ms (wall, curl); median %.2f ms of the server'"'"'s processor time each; %d bytes\n' \
  "$(awk '{ print $1 * 1000 }' "$work/deflated.wall" | median)" "$(awk '{ print $1 / 1e6 }' "$work/deflated.cpu" | median)" \
  "$(wc -c <"$work/deflated.bin")"

# The collector's share of one core over SECONDS, and that of its web
# server's threads: "TOTAL SERVER".
window() {
  local before after server start end
  before=$(run_ns "$collector"); server=$(run_ns "$collector" MHD-worker); start=$(date +%s%N)
  sleep "$seconds"
  after=$(run_ns "$collector"); end=$(date +%s%N)
  server=$(( $(run_ns "$collector" MHD-worker) - server ))
  awk -v a="$after" -v b="$before" -v m="$server" -v s="$start" -v e="$end" 'BEGIN { printf "%.2f %.2f\n", (a - b) / (e - s) * 100, m / (e - s) * 100 }'
}
# The collector's resident memory now, in kB.
rss_kb() { awk '/^VmRSS:/ { print $2 }' "/proc/$collector/status"; }
: >"$work/alone"; : >"$work/with"; : >"$work/added"; : >"$work/server"; : >"$work/rssalone"; : >"$work/rsswith"
events=0
for round in $(seq "$rounds"); do
  read -r alone _ < <(window)
  rss_kb >>"$work/rssalone"
  streams=()
  for i in $(seq 0 $(( clients - 1 ))); do
    follow=m$(( i * meters / clients ))
    [ -n "${ONE_METER:-}" ] && follow=m0
    curl -s -N "$address/api/meters/$follow/events" >"$work/events.$i" 2>/dev/null &
    streams+=($!)
  done
  # Every stream open (its first state came) before the window starts.
  for _ in $(seq 100); do
    [ "$(cat "$work"/events.* | grep -c '^data: ' || true)" -ge "$clients" ] && break
    sleep 0.1
  done
  sleep 1
  got=$(cat "$work"/events.* | grep -c '^data: ' || true)
  read -r with server < <(window)
  rss_kb >>"$work/rsswith"
  got=$(( $(cat "$work"/events.* | grep -c '^data: ' || true) - got ))
  for pid in "${streams[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait "${streams[@]}" 2>/dev/null || true
  events=$(( events + got ))
  echo "$alone" >>"$work/alone"; echo "$with" >>"$work/with"
  awk -v a="$alone" -v w="$with" 'BEGIN { print (w - a) / a * 100 }' >>"$work/added"
  echo "$server" >>"$work/server"
  printf '  round %d: %.2f %% of a core alone, %.2f %% with %d event streams (the web server'"'"'s threads %.2f %%; %d events in %d s)\n' \
    "$round" "$alone" "$with" "$clients" "$server" "$got" "$seconds"
  sleep 1
done
alone=$(median <"$work/alone"); with=$(median <"$work/with"); added=$(median <"$work/added"); server=$(median <"$work/server")
printf 'processor time of p1collect at %d meters (medians of %d rounds of %d s): %.2f %% of a core alone, %.2f %% with %d event streams: %+.1f %% of its own (the web server'"'"'s threads %.2f %% of a core, %+.1f %% of the collector'"'"'s own); %d events delivered\n' \
  "$meters" "$rounds" "$seconds" "$alone" "$with" "$clients" "$added" "$server" "$(awk -v m="$server" -v a="$alone" 'BEGIN { print m / a * 100 }')" "$events"
awk -v a="$added" 'BEGIN { exit !(a <= 10) }' || { echo "  target missed: at most 10 % added"; missed=1; }
printf 'resident memory of p1collect (the largest of the rounds): %.1f MB alone, %.1f MB with %d event streams\n' \
  "$(sort -n "$work/rssalone" | tail -n 1 | awk '{ print $1 / 1024 }')" "$(sort -n "$work/rsswith" | tail -n 1 | awk '{ print $1 / 1024 }')" "$clients"

# The dashboard's first load: the page, its script, styles, chart library
# and icon, and what it asks of the API at once.
total=0
plain=0
for path in / /app.js /style.css /uplot.js /uplot.css /favicon.svg /api/meters "/api/meters/m0/hour"; do
  size=$(curl -s --compressed -o /dev/null -w '%{size_download}' "$address$path")
  total=$(( total + size ))
  size=$(curl -s -o /dev/null -w '%{size_download}' "$address$path")
  plain=$(( plain + size ))
done
echo "first load of the dashboard: $total bytes as a browser takes them, deflated ($plain bytes plain: page, script, styles, chart library, icon, /api/meters of $meters meters, an hour of power)"
[ "$total" -lt 300000 ] || { echo "  target missed: the first load under 300 kB"; missed=1; }
exit "$missed"
