#!/usr/bin/env bash
# Measures p1collect against N simulated meters, for each N given: one
# p1bridge --meters N (each meter on its own port, a telegram a second,
# sent at once; meter i at i/N of the second, as real meters each keep a
# moment of their own) and a mosquitto broker of the script's own, all on
# this machine. For N = 1000 (or each N of ALIGNED="N ...") it measures
# again with p1bridge --aligned: every meter's telegram on the whole second,
# all at once, the worst case for the collector.
#
# For each N, over SECONDS seconds once every meter is connected:
# - the collector's processor time (user + system) per telegram published,
#   and as a share of one core; the bridge's, the broker's and the
#   subscriber's apart (they share the machine's cores with it);
# - the collector's resident memory (RSS) and proportional set size (PSS)
#   at the end;
# - the delay of each telegram from the moment the bridge handed its last
#   byte to the system (p1bridge --sent-times; the collector can read it
#   from then on) to the moment its state arrived at a subscriber on the
#   same broker (so the broker's forwarding is included): median, 99th
#   percentile and largest. The clock is this machine's, shared by all;
# - the machine's load average at the end of the window, the run's own
#   processes counted in it (the figures are times: other work on the
#   machine makes them larger);
# - every telegram sent in the window accounted for: published (arrived
#   within 2 s after the window) or missing, with what the collector and
#   the bridge logged as reasons (bad checksums, incomplete telegrams, lost
#   connections, clients not reading).
# With N = 100 (or COMPARE=N) it also runs 100 p1read --follow --mqtt
# processes side by side, on the same meters and broker in the same window,
# and prints their summed processor time and memory.
#
# Usage: scripts/measure-collect.sh [BUILD] [SECONDS] [N...]
#        (defaults: build-release, 30, 10 100 1000 5000).
# SETTLE=S waits S seconds (3) between the last meter's connection and the
# window, for the meters' first telegrams and discovery messages to go out.
# Needs mosquitto and mosquitto_sub (Debian: mosquitto, mosquitto-clients).
set -euo pipefail

source "$(dirname "$0")/mosquitto.sh"
source "$(dirname "$0")/bridgeport.sh"
source "$(dirname "$0")/measurework.sh"

build=${1:-build-release}
seconds=${2:-30}
shift $(( $# > 2 ? 2 : $# ))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(10 100 1000 5000)
compare=${COMPARE:-100}
aligned=" ${ALIGNED:-1000} "
p1collect="$build/p1collect"
p1bridge="$build/p1bridge"
p1read="$build/p1read"
subscribe=$(command -v mosquitto_sub || echo mosquitto_sub)
need_programs measure-collect "$p1collect" "$p1bridge" "$p1read" "$mosquitto_program" "$subscribe"
# 5000 meters take 10000 descriptors in the bridge (listening and accepted
# sockets) and 5000 in the collector, which raises its own limit too.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" -lt 12000 ]; then
  echo "measure-collect: the open-file limit $(ulimit -n) is too low for 5000 meters (ulimit -Hn)" >&2
fi

start_work

# The broker, taking as many clients and queueing as much as they need.
start_broker() {
  start_work_broker measure-collect 'max_connections -1' 'max_queued_messages 1000000' 'max_inflight_messages 0' \
    'set_tcp_nodelay true'
}

now() { date +%s.%N; }

# Processor seconds (user + system) of the processes given, summed.
cpu_seconds() {
  local pid files=()
  for pid in "$@"; do files+=("/proc/$pid/stat"); done
  awk -v hz="$(getconf CLK_TCK)" '{ sum += ($14 + $15) / hz } END { printf "%.3f", sum }' "${files[@]}"
}

# Resident and proportional set size in MB of the processes given, summed.
memory_mb() {
  local pid files=()
  for pid in "$@"; do files+=("/proc/$pid/status" "/proc/$pid/smaps_rollup"); done
  awk '/^VmRSS/ { rss += $2 } /^Pss:/ { pss += $2 } END { printf "%.1f %.1f", rss / 1024, pss / 1024 }' "${files[@]}"
}

# Waits until the bridge has logged count client connections (or 60 s).
await_clients() {
  local count=$1
  for _ in $(seq 600); do
    [ "$(grep -c ' connected$' "$work/bridge.err" || true)" -ge "$count" ] && return 0
    sleep 0.1
  done
  echo "measure-collect: only $(grep -c ' connected$' "$work/bridge.err" || true) of $count clients connected" >&2
}

# Joins the telegrams sent in [from, to] with the arrivals of the states of
# the readers whose topics start with prefix ("m": measure/m<i>/state);
# prints "published delays(ms, sorted)..." summary line fields.
delays() {
  local prefix=$1 from=$2 to=$3 base=$4
  awk -v prefix="$prefix" -v from="$from" -v to="$to" -v base="$base" -v out="$work/delays.$prefix" '
    FNR == 1 { file++ }
    file == 1 {  # PORT SHOWN SENT
      if ($3 < from || $3 > to) next
      key = ($1 - base) " " sprintf("%02d:%02d", int($2 / 60) % 60, $2 % 60)
      sent[key] = $3; expected++
      next
    }
    {  # ARRIVAL TOPIC MM:SS
      split($2, parts, "/")
      if (substr(parts[2], 1, length(prefix)) != prefix) next
      key = substr(parts[2], length(prefix) + 1) " " $3
      if (!(key in sent) || (key in seen)) next
      seen[key] = 1; published++
      printf "%.3f\n", ($1 - sent[key]) * 1000 >out
    }
    END { printf "%d %d\n", expected, published }' "$work/sent" "$work/arrivals"
  sort -n "$work/delays.$prefix" -o "$work/delays.$prefix" 2>/dev/null || : >"$work/delays.$prefix"
}

# p50, p99 and the largest of a sorted file of delays.
percentiles() {
  awk '{ d[NR] = $1 } END { n = NR; if (!n) { print "- - -"; exit }
       printf "%.1f %.1f %.1f\n", d[int(n * 0.5) + 1], d[(int(n * 0.99) + 1 > n) ? n : int(n * 0.99) + 1], d[n] }' "$1"
}

# Measures N meters, with "aligned" as second argument all sending at
# once; prints the figures.
measure() {
  local meters=$1 phases=${2:-spread} base readers=0
  local alignment=()
  [ "$phases" = aligned ] && alignment=(--aligned)
  [ "$meters" -eq "$compare" ] && [ "$phases" = spread ] && readers=$meters
  if ! start_fleet_bridge "$p1bridge" "$meters" "$work" --sent-times "$work/sent" "${alignment[@]}"; then
    echo "measure-collect: p1bridge --meters $meters did not start: $(cat "$work/bridge.err")" >&2
    return 1
  fi
  local bridge=$fleet_pid
  pids+=("$bridge")
  base=$fleet_base
  { printf '[mqtt]\nbroker = 127.0.0.1:%s\nstatus-topic = measure/collector\n' "$broker_port"
    for i in $(seq 0 $(( meters - 1 ))); do
      printf '[meter/m%s]\nconnect = 127.0.0.1:%s\ntopic = measure/m%s\n' "$i" $(( base + i )) "$i"
    done; } >"$work/meters.ini"
  "$p1collect" --config "$work/meters.ini" 2>"$work/collect.err" &
  local collector=$!
  pids+=("$collector")
  local reading=()
  for i in $(seq 0 $(( readers - 1 ))); do
    "$p1read" --connect 127.0.0.1 $(( base + i )) --follow --mqtt "127.0.0.1:$broker_port" --topic "measure/r$i" \
      2>>"$work/read.err" >/dev/null &
    reading+=($!)
    pids+=($!)
  done
  await_clients $(( meters + readers ))
  sleep "${SETTLE:-3}"  # the discovery messages out
  # -R: no retained (old) states. Only the arrival, the topic and the
  # minutes and seconds of the telegram's time (the payload's last member
  # but the totals of tariffs) are kept.
  rm -f "$work/states"; mkfifo "$work/states"
  awk '{ if (match($0, /"time":"[^"]*"(,"totals":[{][^}]*[}])?}$/)) print $1, $2, substr($0, RSTART + 22, 5) }' \
    <"$work/states" >"$work/arrivals" &
  local filter=$!
  "$subscribe" -p "$broker_port" -t 'measure/+/state' -q 0 -R -F '%U %t %p' >"$work/states" &
  local subscriber=$!
  pids+=("$subscriber" "$filter")
  sleep 1
  local from to collect0 bridge0 broker0 read0 sub0 collect1 bridge1 broker1 read1 sub1
  from=$(now)
  collect0=$(cpu_seconds "$collector"); bridge0=$(cpu_seconds "$bridge"); broker0=$(cpu_seconds "$broker_pid")
  sub0=$(cpu_seconds "$subscriber" "$filter")
  read0=$( [ "$readers" -gt 0 ] && cpu_seconds "${reading[@]}" || echo 0)
  sleep "$seconds"
  collect1=$(cpu_seconds "$collector"); bridge1=$(cpu_seconds "$bridge"); broker1=$(cpu_seconds "$broker_pid")
  sub1=$(cpu_seconds "$subscriber" "$filter")
  read1=$( [ "$readers" -gt 0 ] && cpu_seconds "${reading[@]}" || echo 0)
  to=$(now)
  local memory readmemory="0 0"
  memory=$(memory_mb "$collector")
  [ "$readers" -gt 0 ] && readmemory=$(memory_mb "${reading[@]}")
  sleep 2  # the last telegrams of the window arrive
  kill "$subscriber" 2>/dev/null || true
  wait "$subscriber" "$filter" 2>/dev/null || true
  for pid in "${reading[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  kill -TERM "$collector"; wait "$collector" 2>/dev/null || true
  for pid in "${reading[@]}"; do wait "$pid" 2>/dev/null || true; done
  kill -TERM "$bridge"; wait "$bridge" 2>/dev/null || true

  local counts expected published
  counts=$(delays m "$from" "$to" "$base")
  read -r expected published <<<"$counts"
  local span cpu
  span=$(awk -v a="$from" -v b="$to" 'BEGIN { printf "%.3f", b - a }')
  cpu=$(awk -v a="$collect0" -v b="$collect1" 'BEGIN { printf "%.3f", b - a }')
  read -r p50 p99 largest <<<"$(percentiles "$work/delays.m")"
  read -r rss pss <<<"$memory"
  awk -v n="$meters" -v phases="$phases" -v e="$expected" -v p="$published" -v cpu="$cpu" -v span="$span" -v rss="$rss" -v pss="$pss" \
      -v p50="$p50" -v p99="$p99" -v top="$largest" \
      -v bridge="$(awk -v a="$bridge0" -v b="$bridge1" 'BEGIN { print b - a }')" \
      -v broker="$(awk -v a="$broker0" -v b="$broker1" 'BEGIN { print b - a }')" \
      -v subscriber="$(awk -v a="$sub0" -v b="$sub1" 'BEGIN { print b - a }')" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
    printf "N=%-5d %-7s p1collect: published %6d of %6d sent (%d missing)  CPU %5.1f%% of a core, %6.1f us/telegram  RSS %5.1f MB (PSS %5.1f)  delay p50 %s ms p99 %s ms max %s ms\n",
      n, phases, p, e, e - p, cpu / span * 100, p ? cpu / p * 1e6 : 0, rss, pss, p50, p99, top
    printf "         beside it: p1bridge %5.1f%% of a core, mosquitto %5.1f%%, the subscriber %5.1f%%; load average %s at the end\n",
      bridge / span * 100, broker / span * 100, subscriber / span * 100, load
  }'
  local reasons
  reasons=$(awk '/bad checksum/ { bad++ } /incomplete/ { part++ } /connecting again/ { lost++ }
    END { printf "bad checksum %d, incomplete %d, connections lost %d", bad, part, lost }' "$work/collect.err")
  echo "         collector log: $reasons; bridge log: $(grep -c 'is not reading' "$work/bridge.err" || true) clients not reading"
  if [ "$readers" -gt 0 ]; then
    counts=$(delays r "$from" "$to" "$base")
    read -r expected published <<<"$counts"
    read -r p50 p99 largest <<<"$(percentiles "$work/delays.r")"
    read -r rss pss <<<"$readmemory"
    awk -v n="$readers" -v e="$expected" -v p="$published" -v cpu="$(awk -v a="$read0" -v b="$read1" 'BEGIN { print b - a }')" \
        -v span="$span" -v rss="$rss" -v pss="$pss" -v p50="$p50" -v p99="$p99" -v top="$largest" 'BEGIN {
      printf "N=%-5d %d x p1read: published %6d of %6d sent (%d missing)  CPU %5.1f%% of a core, %6.1f us/telegram  RSS %5.1f MB summed (PSS %5.1f)  delay p50 %s ms p99 %s ms max %s ms\n",
        n, n, p, e, e - p, cpu / span * 100, p ? cpu / p * 1e6 : 0, rss, pss, p50, p99, top
    }'
  fi
  rm -f "$work/sent" "$work/arrivals" "$work"/delays.* "$work/read.err"
}

start_broker
for meters in "${counts[@]}"; do
  measure "$meters"
  if [[ "$aligned" == *" $meters "* ]]; then measure "$meters" aligned; fi
done
