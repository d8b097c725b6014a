#!/usr/bin/env bash
# Measures how the relaying p1bridge's memory behaves with a client that
# never reads beside two that do: a simulated meter sends telegrams back to
# back into `p1bridge --from`, and the relay's resident memory is sampled
# once a second. A flat maximum is the aim: each client's queue is bounded.
#
# Usage: scripts/measure-relay.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
build=${1:-build}
seconds=${2:-20}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=bridgeport.sh
source "$here/bridgeport.sh"
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

"$build/p1bridge" --port 0 --period 0.01 --baud 0 >"$work/meter.out" 2>/dev/null &
pids+=($!)
meterport=$(bridge_port_of "$!" "$work/meter.out")
"$build/p1bridge" --from "127.0.0.1:$meterport" --port 0 >"$work/relay.out" 2>"$work/relay.err" &
relay=$!
pids+=($relay)
relayport=$(bridge_port_of "$relay" "$work/relay.out")

# The stalled client: connects with a small window and never reads.
python3 -c "
import socket, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 2048)
s.connect(('127.0.0.1', $relayport)); time.sleep($seconds + 5)" &
pids+=($!)
for _ in 1 2; do
  "$build/p1read" --connect 127.0.0.1 "$relayport" --follow >"$work/reader.$_" 2>/dev/null &
  pids+=($!)
done

low='' high=0
for _ in $(seq "$seconds"); do
  sleep 1
  rss=$(awk '/^VmRSS/ {print $2}' "/proc/$relay/status")
  [ -z "$low" ] && low=$rss
  [ "$rss" -lt "$low" ] && low=$rss
  [ "$rss" -gt "$high" ] && high=$rss
done
shown=$(grep -c '^MType' "$work/reader.1" || true)
echo "relay resident memory over ${seconds} s: ${low} to ${high} KiB; a reading client showed ${shown} telegrams"
grep -E 'not keeping up|took nothing' "$work/relay.err" || true
