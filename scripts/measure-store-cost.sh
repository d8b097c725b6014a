#!/usr/bin/env bash
# Measures what keeping the history costs p1collect: two collectors side by
# side in one run, each reading N simulated meters of its own (one p1bridge
# --meters 2N, a telegram a second per meter, spread over the second) and
# publishing to one mosquitto broker of the script's own; one of them also
# has a [store] (an SQLite file in a temporary folder, or the URL of STORE=),
# the other none. Both run at the same time on the same machine, so that
# other work on it weighs on both alike.
#
# Over SECONDS seconds, once every meter is connected and the first
# telegrams are stored, it prints for each collector its processor time
# (user + system, the store's writing thread included) as a share of one
# core and per telegram (the meters' telegrams of the window: N a second),
# and the ratio of the two. The issue's target: with the store at most 1.3
# times without. With the store it also prints how many telegrams the store
# wrote in the window (from its file, when it is SQLite and sqlite3 is
# installed).
#
# WITH=tariff measures the live figures instead (scripts/measure-live-cost.sh):
# the one collector has no store but "tariff = FILE" in every meter's
# section (a tariff of two registers with charges, tax and a capacity rule,
# written into the temporary folder; TARIFF=FILE names another), and the
# target is at most 1.1 times without.
#
# Usage: scripts/measure-store-cost.sh [BUILD] [SECONDS] [N]
#        (defaults: build, 30, 500). SETTLE=S waits S seconds (5) before
#        the window. Needs mosquitto (Debian: mosquitto).
set -euo pipefail

source "$(dirname "$0")/mosquitto.sh"
source "$(dirname "$0")/bridgeport.sh"
source "$(dirname "$0")/measurework.sh"

with=${WITH:-store}
case "$with" in
  store|tariff) ;;
  *) echo "measure-store-cost: WITH=$with: measure store or tariff" >&2; exit 2 ;;
esac
build=${1:-build}
seconds=${2:-30}
meters=${3:-500}
p1collect="$build/p1collect"
p1bridge="$build/p1bridge"
need_programs measure-store-cost "$p1collect" "$p1bridge" "$mosquitto_program"
ulimit -n "$(ulimit -Hn)"

start_work

start_work_broker measure-store-cost 'max_connections -1' 'max_queued_messages 1000000' 'max_inflight_messages 0'

# Processor seconds (user + system) of a process.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"
}

total=$(( 2 * meters ))
if ! start_fleet_bridge "$p1bridge" "$total" "$work"; then
  echo "measure-store-cost: p1bridge --meters $total did not start: $(cat "$work/bridge.err")" >&2
  exit 1
fi
pids+=("$fleet_pid")
base=$fleet_base

store=${STORE:-$work/history.db}
tariff=${TARIFF:-$work/tariff.ini}
if [ -z "${TARIFF:-}" ]; then
  printf '[import]\nt1 = 0.21\nt2 = 0.27\ncharges = 0.05\ntax = 0.21\n[capacity]\nprice = 48\nfloor = 2.5\n' >"$tariff"
fi
# The configuration of a collector of the meters from first on: name its
# status topic, the store or the tariff when asked.
config() {
  local name=$1 first=$2 withstore=$3
  local each=''
  printf '[mqtt]\nbroker = 127.0.0.1:%s\nstatus-topic = measure/%s\n' "$broker_port" "$name"
  if [ "$withstore" = yes ] && [ "$with" = store ]; then printf '[store]\npath = %s\n' "$store"; fi
  if [ "$withstore" = yes ] && [ "$with" = tariff ]; then each="tariff = $tariff"$'\n'; fi
  for i in $(seq "$first" $(( first + meters - 1 ))); do
    printf '[meter/m%s]\nconnect = 127.0.0.1:%s\ntopic = measure/m%s\n%s' "$i" $(( base + i )) "$i" "$each"
  done
}
config plain 0 no >"$work/plain.ini"
config stored "$meters" yes >"$work/stored.ini"
"$p1collect" --config "$work/plain.ini" 2>"$work/plain.err" &
plain=$!
pids+=("$plain")
"$p1collect" --config "$work/stored.ini" 2>"$work/stored.err" &
stored=$!
pids+=("$stored")

for _ in $(seq 600); do
  [ "$(grep -c ' connected$' "$work/bridge.err" || true)" -ge "$total" ] && break
  sleep 0.1
done
echo "measure-store-cost: $(grep -c ' connected$' "$work/bridge.err" || true) of $total meters connected"
sleep "${SETTLE:-5}"

count_stored() {
  if [ "$with" = store ] && [ -z "${STORE:-}" ] && command -v sqlite3 >/dev/null; then
    sqlite3 "file:$store?mode=ro" 'SELECT count(*) FROM telegrams' 2>/dev/null || echo -
  else
    echo -
  fi
}

plain0=$(cpu_seconds "$plain"); stored0=$(cpu_seconds "$stored"); rows0=$(count_stored); t0=$(date +%s.%N)
sleep "$seconds"
plain1=$(cpu_seconds "$plain"); stored1=$(cpu_seconds "$stored"); rows1=$(count_stored); t1=$(date +%s.%N)

awk -v n="$meters" -v p0="$plain0" -v p1="$plain1" -v s0="$stored0" -v s1="$stored1" -v t0="$t0" -v t1="$t1" \
    -v r0="$rows0" -v r1="$rows1" -v load="$(cut -d' ' -f1 /proc/loadavg)" -v with="$with" 'BEGIN {
  window = t1 - t0; telegrams = n * window
  p = p1 - p0; s = s1 - s0
  printf "%d meters per collector, %.1f s window, load average %s\n", n, window, load
  printf "without %-6s %5.1f %% of a core, %6.1f us per telegram\n", with ":", 100 * p / window, 1e6 * p / telegrams
  printf "with %-9s %5.1f %% of a core, %6.1f us per telegram\n", with ":", 100 * s / window, 1e6 * s / telegrams
  printf "ratio (with / without): %.2f\n", (p > 0 ? s / p : 0)
  if (r0 != "-" && r1 != "-") printf "stored in the window: %d telegrams (%.0f expected)\n", r1 - r0, telegrams
}'
grep -i "history store\|tariff" "$work/stored.err" | head -5 || true
