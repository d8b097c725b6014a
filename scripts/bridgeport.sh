# Sourced by the scripts that start p1bridge on a port it picks itself.

# Prints the port the p1bridge with process id $1 listens on, read from its
# standard output in file $2 ("p1bridge: listening on 127.0.0.1:PORT").
# Fails when the bridge ends first or has not said so within 10 seconds.
bridge_port_of() {
  local pid=$1 out=$2 line
  for _ in $(seq 200); do
    if IFS= read -r line <"$out"; then
      case $line in
        "p1bridge: listening on 127.0.0.1:"*)
          echo "${line##*:}"
          return 0
          ;;
      esac
    fi
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}

# Starts p1bridge --meters $2 for script $1 on ports below the system's
# ephemeral range (32768 on), where the outgoing connections of other
# programs cannot take them, with the further arguments, its output in
# $work/bridge.out and bridge.err; tries five bases, as one may be taken.
# Sets base (the first meter's port) and bridge (its process id) and adds
# it to pids (see measurework.sh); says "$1: p1bridge --meters N did not
# start" and its errors and fails when none served. TZ set: glibc then
# reads the zone once, instead of looking at /etc/localtime for each of the
# bridge's local times, which cost it whole telegrams at 5000 meters.
start_fleet_bridge() {
  local script=$1 meters=$2
  shift 2
  for _ in 1 2 3 4 5; do
    base=$(( 20000 + RANDOM % (12700 - meters) ))
    TZ=${TZ:-:/etc/localtime} "$p1bridge" --meters "$meters" --port-base "$base" --baud 0 "$@" \
      >"$work/bridge.out" 2>"$work/bridge.err" &
    bridge=$!
    for _ in $(seq 600); do
      grep -q listening "$work/bridge.out" 2>/dev/null && break
      kill -0 "$bridge" 2>/dev/null || break
      sleep 0.05
    done
    if grep -q listening "$work/bridge.out"; then
      pids+=("$bridge")
      return 0
    fi
    wait "$bridge" 2>/dev/null || true
  done
  echo "$script: p1bridge --meters $meters did not start: $(cat "$work/bridge.err")" >&2
  return 1
}
