#!/usr/bin/env bash
# The demo behind "make run": bash scripts/run-demo.sh [BUILD_DIR]
#                          or: bash scripts/run-demo.sh --check-display
#
# With --check-display it only checks that there is a display to show the
# window on, so that make run can say so before it builds anything.
#
# Otherwise it starts the simulated meter bridge p1bridge on 127.0.0.1
# (port 2323, or a free port when that one is taken), points the settings
# file of the demo's own run directory BUILD_DIR/run at it, and starts the
# Kestrum window there.
# Press "Scan once" or "Scan continue" to see live readings. When the window
# closes, the bridge is stopped and the window's exit status is passed on.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/bridgeport.sh"
build=${1:-build}
preferred_port=2323

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "make run needs a graphical display (DISPLAY is not set); the tests run without one: make test" >&2
  exit 1
fi
if [ "$build" = --check-display ]; then
  exit 0
fi

if [ ! -d "$build" ]; then
  echo "run-demo: build directory $build does not exist; make run builds it" >&2
  exit 1
fi
build=$(cd "$build" && pwd)
for program in kestrum p1bridge; do
  if [ ! -x "$build/$program" ]; then
    echo "run-demo: $build/$program is missing; make run builds it" >&2
    exit 1
  fi
done

run="$build/run"
mkdir -p "$run"
for asset in slimme-meter-3.png Kestrum.jpg; do
  if [ -f "$root/assets/$asset" ]; then
    cp "$root/assets/$asset" "$run/"
  fi
done

bridge_pid=
bridge_port=
bridge_out=$(mktemp)

stop_bridge() {
  if [ -n "$bridge_pid" ]; then
    kill -TERM "$bridge_pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$bridge_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$bridge_pid" 2>/dev/null || true
    wait "$bridge_pid" 2>/dev/null || true
    bridge_pid=
  fi
  rm -f "$bridge_out"
}
trap stop_bridge EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Starts p1bridge on port $1 in the background and sets bridge_port to the
# port it listens on. Fails when the bridge ends without listening or does
# not say where it listens within 10 seconds.
start_bridge() {
  : >"$bridge_out"
  "$build/p1bridge" --host 127.0.0.1 --port "$1" >"$bridge_out" &
  bridge_pid=$!
  bridge_port=$(bridge_port_of "$bridge_pid" "$bridge_out") && return 0
  if ! kill -0 "$bridge_pid" 2>/dev/null; then
    wait "$bridge_pid" 2>/dev/null || true
    bridge_pid=
  fi
  return 1
}

if ! start_bridge "$preferred_port"; then
  stop_bridge
  bridge_out=$(mktemp)
  echo "run-demo: port $preferred_port is not free; the bridge takes a free port instead" >&2
  if ! start_bridge 0; then
    echo "run-demo: p1bridge did not start" >&2
    exit 1
  fi
fi

printf '127.0.0.1\n%s\n' "$bridge_port" >"$run/Kestrum.txt"
echo "run-demo: p1bridge serves live telegrams on 127.0.0.1:$bridge_port;" \
  "press Scan once or Scan continue in the window" >&2

set +e
(cd "$run" && exec "$build/kestrum")
status=$?
set -e
exit "$status"
