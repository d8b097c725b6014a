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
