#!/usr/bin/env bash
# Measures how many telegrams p1read --follow --mqtt publishes per second over
# loopback when the bridge floods it (p1bridge --period 0 --baud 4000000:
# telegrams back to back on the fastest line it has), counted by a subscriber on
# a mosquitto broker of its own, with p1read's processor time; and, for
# comparison, how many p1read --follow prints per second from the same flood
# (--all --json when p1read has it, else --json).
# Usage: scripts/measure-mqtt.sh [BUILD] [SECONDS] (defaults: build, 20).
# Needs mosquitto and mosquitto_sub (Debian: mosquitto, mosquitto-clients).
set -euo pipefail

source "$(dirname "$0")/measurework.sh"
source "$(dirname "$0")/bridgeport.sh"
source "$(dirname "$0")/mosquitto.sh"

build=${1:-build}
seconds=${2:-20}
p1read="$build/p1read"
p1bridge="$build/p1bridge"
need_programs measure-mqtt "$p1read" "$p1bridge" "$mosquitto_program" "$(command -v mosquitto_sub || echo mosquitto_sub)"

start_work

# The broker, as Debian sets it up but on a port of its own.
start_broker() {
  start_work_broker measure-mqtt
}

# Starts the flooding bridge on a free port; sets bridge_port.
start_bridge() {
  "$p1bridge" --port 0 --period 0 --baud 4000000 >"$work/bridge.out" 2>/dev/null &
  pids+=($!)
  if ! bridge_port=$(bridge_port_of "$!" "$work/bridge.out"); then
    echo "measure-mqtt: p1bridge did not start" >&2
    exit 1
  fi
}

# The processor seconds (user + system) process $1 has used so far.
cpu_seconds() {
  awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f", ($14 + $15) / hz }' "/proc/$1/stat"
}

# Runs p1read with the arguments given for $seconds; prints its processor
# seconds. Its standard output goes to $work/p1read.out.
run_p1read() {
  "$p1read" --connect 127.0.0.1 "$bridge_port" --follow "$@" >"$work/p1read.out" 2>"$work/p1read.err" &
  local pid=$!
  sleep "$seconds"
  cpu_seconds "$pid"
  kill -TERM "$pid"
  wait "$pid" || true
}

start_broker
start_bridge

timeout "$((seconds + 1))" mosquitto_sub -h 127.0.0.1 -p "$broker_port" -t 'kestrum/+/state' >"$work/states" 2>/dev/null &
sub_pid=$!
sleep 0.3
cpu=$(run_p1read --mqtt "127.0.0.1:$broker_port")
wait "$sub_pid" 2>/dev/null || true
published=$(wc -l <"$work/states")
printf 'p1read --follow --mqtt: %d telegrams published in %d s, %.0f per second; p1read used %s s of processor time\n' \
  "$published" "$seconds" "$(awk -v n="$published" -v s="$seconds" 'BEGIN { print n / s }')" "$cpu"
if grep -q . "$work/p1read.err"; then
  sed 's/^/  stderr: /' "$work/p1read.err" | head -5
fi

form=(--json)
if "$p1read" --help | grep -q -- '--all'; then
  form=(--all --json)
fi
cpu=$(run_p1read "${form[@]}")
printed=$(wc -l <"$work/p1read.out")
printf 'p1read --follow %s: %d telegrams printed in %d s, %.0f per second; p1read used %s s of processor time\n' \
  "${form[*]}" "$printed" "$seconds" "$(awk -v n="$printed" -v s="$seconds" 'BEGIN { print n / s }')" "$cpu"
