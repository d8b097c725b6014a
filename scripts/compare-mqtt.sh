#!/usr/bin/env bash
# Compares what two builds of p1read --follow --mqtt and p1collect publish,
# message by message, through live mosquitto brokers of the script's own:
# before merging a change to the way telegrams become messages, run it with
# the build of main as OLD and the change's as NEW.
#
# For each telegram file given (default: every tests/data/*.txt), one
# p1bridge (of NEW) serves it as a live meter. The old and the new p1read
# --follow --mqtt read it side by side, each publishing to a broker of its
# own, started at the middle of a second; the bridge stops after SECONDS,
# and then both readers. A subscriber to "#" on each broker records every
# message (retain flag, topic, payload) in the order the broker delivered
# it, and p1read's log lines are compared too. Then the old and the new
# p1collect read a bridge of every file, each a meter, likewise. A collector interleaves its meters as their telegrams
# come, so its messages are compared per meter: those under each meter's
# prefix, and each device's discovery messages, in order. Prints a line per
# comparison and where the records of a difference are kept.
#
# Usage: scripts/compare-mqtt.sh OLD NEW [SECONDS [FILE...]]
#        (SECONDS: how long each side reads, default 6).
# BRIDGE="--close-after 3" passes options to every p1bridge (lost links),
# READ="--key-file K --topic t/x" to both p1reads. The exit status is 0 when
# everything was the same, 1 when something differed.
# Needs mosquitto and mosquitto_sub (Debian: mosquitto, mosquitto-clients).
set -uo pipefail

source "$(dirname "$0")/mosquitto.sh"

if [ $# -lt 2 ]; then
  sed -n '2,/^set/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2
  exit 2
fi
old=$1 new=$2 seconds=${3:-6}
shift $(( $# > 3 ? 3 : $# ))
files=("$@")
[ ${#files[@]} -gt 0 ] || files=("$(dirname "$0")"/../tests/data/*.txt)
for program in "$old/p1read" "$old/p1collect" "$new/p1read" "$new/p1collect" "$new/p1bridge"; do
  [ -x "$program" ] || { echo "compare-mqtt: $program is missing" >&2; exit 2; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT
differences=0

# Sleeps until the middle of a second: the bridges send on whole seconds.
midsecond() {
  sleep "$(awk -v n="$(date +%N)" 'BEGIN { d = 1.5 - n / 1e9; if (d > 1) d -= 1; printf "%.3f", d }')"
}

# Starts a bridge serving file; sets port (empty when it did not start).
start_bridge() {
  local file=$1 out=$2
  TZ=Europe/Amsterdam "$new/p1bridge" --data "$file" --port 0 --baud 0 ${BRIDGE:-} >"$out.out" 2>"$out.err" &
  pids+=($!)
  for _ in $(seq 100); do grep -q listening "$out.out" && break; sleep 0.05; done
  port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$out.out")
}

# Starts a broker in directory dir and a subscriber writing to dir/messages;
# sets broker_port.
start_recorded_broker() {
  local dir=$1
  mkdir -p "$dir"
  start_mosquitto "$dir" || { echo "compare-mqtt: mosquitto did not start: $(cat "$dir/broker.log")" >&2; exit 2; }
  pids+=("$broker_pid")
  mosquitto_sub -p "$broker_port" -t '#' -v -F '%r %t %p' >"$dir/messages" &
  pids+=($!)
}

# The log lines of dir's program, with the brokers' ports and the
# directories left out.
normalised_log() {
  sed 's/127\.0\.0\.1:[0-9]*/ADDRESS/g; s#'"$work"'/[^ ]*#FILE#g' "$1"
}

# Reads with the old and the new program side by side, started at the
# middle of a second. p1read's bridge is stopped first (at the middle of a
# second, the telegrams it sent being the same for both), then the
# readers; the collectors, whose many meters would each retry at a moment
# of its own, are stopped together at the middle of a second.
# run_pair DIR PROGRAM ARGUMENTS...: OLD's and NEW's PROGRAM, the broker's
# address put after the arguments by the caller's "BROKER" word.
run_pair() {
  local dir=$1 program=$2 a b
  shift 2
  local oldarguments=("${@//BROKER/127.0.0.1:$oldbroker}") newarguments=("${@//BROKER/127.0.0.1:$newbroker}")
  oldarguments=("${oldarguments[@]//CONFIG/$dir/old/meters.ini}")
  newarguments=("${newarguments[@]//CONFIG/$dir/new/meters.ini}")
  midsecond
  "$old/$program" "${oldarguments[@]}" >/dev/null 2>"$dir/old/log" &
  a=$!
  "$new/$program" "${newarguments[@]}" >/dev/null 2>"$dir/new/log" &
  b=$!
  sleep "$seconds"
  midsecond
  if [ "$program" = p1read ]; then
    kill "${bridges[@]}" 2>/dev/null
    wait "${bridges[@]}" 2>/dev/null
    sleep 0.7
  fi
  kill "$a" "$b"
  wait "$a" "$b" 2>/dev/null
  sleep 0.5
}

# p1read, file by file. A reader held up by a busy machine at the first or
# last telegram sees one telegram fewer: a file whose records differ is
# read again, up to three times in all, and counts as the same when one
# try was.
for file in "${files[@]}"; do
  for attempt in 1 2 3; do
    run=$work/read-$(basename "$file" .txt)-$attempt
    mkdir -p "$run"
    start_bridge "$file" "$run/bridge"
    bridges=("${pids[-1]}")
    if [ -z "$port" ]; then
      echo "p1read    $(basename "$file"): no bridge ($(head -1 "$run/bridge.err"))"
      break
    fi
    start_recorded_broker "$run/old"; oldbroker=$broker_port
    start_recorded_broker "$run/new"; newbroker=$broker_port
    sleep 0.3
    run_pair "$run" p1read --connect 127.0.0.1 "$port" --follow --mqtt BROKER ${READ:-}
    # The broker's connection line comes from another thread than the
    # telegrams' lines: compared as a set.
    normalised_log "$run/old/log" | sort >"$run/old/log.sorted"
    normalised_log "$run/new/log" | sort >"$run/new/log.sorted"
    if cmp -s "$run/old/messages" "$run/new/messages" && cmp -s "$run/old/log.sorted" "$run/new/log.sorted"; then
      echo "p1read    $(basename "$file"): the same ($(wc -l <"$run/old/messages") messages, $(wc -l <"$run/old/log") log lines; try $attempt)"
      break
    fi
    if [ "$attempt" -eq 3 ]; then
      differences=$((differences + 1))
      echo "p1read    $(basename "$file"): DIFFERENT (see $work/read-$(basename "$file" .txt)-*)"
    fi
  done
done

# p1collect, a bridge of every file a meter of it.
for attempt in 1 2 3; do
  run=$work/collect-$attempt
  bridges=()
  ports=()
  for index in "${!files[@]}"; do
    mkdir -p "$run"
    start_bridge "${files[$index]}" "$run/bridge$index"
    bridges+=("${pids[-1]}")
    ports+=("$port")
  done
  start_recorded_broker "$run/old"; oldbroker=$broker_port
  start_recorded_broker "$run/new"; newbroker=$broker_port
  for side in old new; do
    broker=$oldbroker
    [ "$side" = new ] && broker=$newbroker
    { printf '[mqtt]\nbroker = 127.0.0.1:%s\nstatus-topic = compare/collector\n' "$broker"
      for index in "${!ports[@]}"; do
        [ -z "${ports[$index]}" ] || printf '[meter/m%s]\nconnect = 127.0.0.1:%s\n' "$index" "${ports[$index]}"
      done; } >"$run/$side/meters.ini"
  done
  sleep 0.3
  run_pair "$run" p1collect --config CONFIG
  for side in old new; do
    # Each message keyed by its meter: the prefix of its topic, or the
    # device a discovery message names.
    awk '{ if ($2 ~ /^homeassistant\//) { match($0, /"identifiers":\["[^"]*"\]/); key = substr($0, RSTART, RLENGTH) }
           else { split($2, level, "/"); key = level[1] "/" level[2] }
           print key "\t" $0 }' "$run/$side/messages" | sort -s -t "$(printf '\t')" -k1,1 >"$run/$side/bymeter"
    normalised_log "$run/$side/log" | sort -s -k1,3 >"$run/$side/log.sorted"
  done
  if cmp -s "$run/old/bymeter" "$run/new/bymeter" && cmp -s "$run/old/log.sorted" "$run/new/log.sorted"; then
    echo "p1collect ${#files[@]} meters: the same ($(wc -l <"$run/old/messages") messages, $(wc -l <"$run/old/log") log lines; try $attempt)"
    break
  fi
  if [ "$attempt" -eq 3 ]; then
    differences=$((differences + 1))
    echo "p1collect ${#files[@]} meters: DIFFERENT (see $work/collect-*)"
  fi
done

if [ "$differences" -gt 0 ]; then
  trap - EXIT
  cleanup
  echo "compare-mqtt: $differences difference(s); the records are in $work"
  exit 1
fi
rm -rf "$work"
echo "compare-mqtt: everything the same"
