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

# Starts p1bridge --meters $2 (program $1) on consecutive ports from a random
# base below the system's ephemeral range (32768 on), where the outgoing
# connections of other programs cannot take them, with its output in
# $3/bridge.out and $3/bridge.err and the options after $3; another base
# when one of its ports is taken (a connection of an earlier run waiting
# out its close), five times at most. Sets fleet_base and fleet_pid; fails
# when it did not start. TZ set: glibc then reads the zone once, instead of
# looking at /etc/localtime for each of the bridge's local times, which cost
# it whole telegrams at 5000 meters.
start_fleet_bridge() {
  local program=$1 meters=$2 directory=$3
  shift 3
  for _ in 1 2 3 4 5; do
    fleet_base=$(( 20000 + RANDOM % (12700 - meters) ))
    TZ=${TZ:-:/etc/localtime} "$program" --meters "$meters" --port-base "$fleet_base" --baud 0 "$@" \
      >"$directory/bridge.out" 2>"$directory/bridge.err" &
    fleet_pid=$!
    for _ in $(seq 600); do
      grep -q listening "$directory/bridge.out" 2>/dev/null && return 0
      kill -0 "$fleet_pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$fleet_pid" 2>/dev/null || true
    wait "$fleet_pid" 2>/dev/null || true
  done
  return 1
}
