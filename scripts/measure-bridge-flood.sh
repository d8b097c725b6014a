#!/usr/bin/env bash
# How much memory p1bridge --telnet takes when a client floods it:
#   bash scripts/measure-bridge-flood.sh [BUILD_DIR or P1BRIDGE] [MIB]
#
# Starts p1bridge --telnet on a port of its own choosing, connects a client
# that sends IAC SB TERMINAL-TYPE and then MIB MiB (default 50) of
# parameters without ever sending IAC SE, then IAC SE, and reports the
# bridge's peak resident memory (VmHWM) before and after the flood. Exits 1
# when the flood raised the peak by more than 2 MB (2048 kB): what a client
# sends must not pile up in the bridge.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bridgeport.sh"
target=${1:-build}
mib=${2:-50}
max_growth_kb=2048
p1bridge=$target
[ -d "$target" ] && p1bridge="$target/p1bridge"
if [ ! -x "$p1bridge" ]; then
  echo "measure-bridge-flood: no p1bridge at $p1bridge; build it first" >&2
  exit 2
fi

work=$(mktemp -d)
bridge=
cleanup() {
  [ -n "$bridge" ] && kill "$bridge" 2>/dev/null && wait "$bridge" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

"$p1bridge" --telnet --port 0 --period 1 >"$work/bridge.out" 2>"$work/bridge.err" &
bridge=$!
port=$(bridge_port_of "$bridge" "$work/bridge.out") || {
  echo "measure-bridge-flood: p1bridge did not start" >&2
  exit 1
}

peak_kb() {
  awk '/^VmHWM:/ { print $2 }' "/proc/$bridge/status"
}

sleep 0.5
before=$(peak_kb)
exec 3<>"/dev/tcp/127.0.0.1/$port"
printf '\377\372\030' >&3
head -c "$((mib * 1024 * 1024))" /dev/zero | tr '\0' 'x' >&3
printf '\377\360' >&3
sleep 1
exec 3>&-
sleep 0.5
after=$(peak_kb)
growth=$((after - before))
printf 'p1bridge --telnet, %d MiB subnegotiation: peak resident memory %d kB before, %d kB after (+%d kB)\n' \
  "$mib" "$before" "$after" "$growth"
grep -m1 'sent SB' "$work/bridge.err" | cut -c1-160 || true
if [ "$growth" -gt "$max_growth_kb" ]; then
  echo "measure-bridge-flood: the flood raised the peak by more than $max_growth_kb kB" >&2
  exit 1
fi
