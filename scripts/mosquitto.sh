# Sourced by the scripts that start a mosquitto broker of their own.

# Debian's broker.
mosquitto_program=$(command -v mosquitto || echo /usr/sbin/mosquitto)

# Starts the broker on a port of 127.0.0.1 that its log says it took, with
# its configuration and log in directory $1 and the configuration lines
# after it added to the usual ones; sets broker_port and broker_pid. It
# logs no message (logging each one would cost the broker more than
# forwarding it). Fails when 20 ports in a row were taken or it did not
# start.
start_mosquitto() {
  local directory=$1 pid
  shift
  for _ in $(seq 20); do
    broker_port=$(( 10000 + RANDOM % 9000 ))
    printf '%s\n' "listener $broker_port 127.0.0.1" 'allow_anonymous true' 'persistence false' \
      "user $(id -un)" "$@" >"$directory/mosquitto.conf"
    "$mosquitto_program" -c "$directory/mosquitto.conf" >"$directory/broker.log" 2>&1 &
    pid=$!
    for _ in $(seq 40); do
      if grep -q ' running' "$directory/broker.log"; then
        broker_pid=$pid
        return 0
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.05
    done
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  return 1
}

# Starts the broker in $work as start_mosquitto does, with the lines after
# $1, and adds it to pids (see measurework.sh); ends the script with status
# 1, saying "$1: mosquitto did not start" and its log, when it does not.
start_work_broker() {
  local script=$1
  shift
  if ! start_mosquitto "$work" "$@"; then
    echo "$script: mosquitto did not start: $(cat "$work/broker.log")" >&2
    exit 1
  fi
  pids+=("$broker_pid")
}
