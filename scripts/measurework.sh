# Sourced by the measuring scripts: what they check before they start, and
# the temporary folder and processes each keeps while it runs.

# Ends the script with status 2, saying "$1: PROGRAM is missing" for the
# first of the programs after $1 that is neither an executable file nor a
# command.
need_programs() {
  local script=$1 program
  shift
  for program in "$@"; do
    if ! command -v "$program" >/dev/null; then
      echo "$script: $program is missing" >&2
      exit 2
    fi
  done
}

# Makes the temporary folder work and the list pids of the processes the
# script starts; when the script ends, every one of them is stopped and the
# folder removed.
start_work() {
  work=$(mktemp -d)
  pids=()
  trap cleanup EXIT
}

cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
