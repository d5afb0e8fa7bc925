# Sourced. vexlo_run_locked <lock file> <message> <script> [arguments...]: unless the lock is already
# held for this script, runs the script again under an exclusive lock on the file (waiting for
# whoever holds it, and saying so once with the message) and exits with its status. The README's
# two commands, started together, then share the machine instead of undoing each other's work.
# flock(1) keeps the lock and gives the script no descriptor of it, so nothing the script starts
# (a Wine server that outlives a killed test, say) goes on holding it. Exit status 75 is taken
# for "busy" and is not used by the scripts.
vexlo_run_locked() {
  local lock=$1 message=$2; shift 2
  [[ "${VEXLO_HELD_LOCKS:-}" == *"|$lock|"* ]] && return 0
  mkdir -p "$(dirname "$lock")"
  export VEXLO_HELD_LOCKS="${VEXLO_HELD_LOCKS:-}|$lock|"
  local status=0
  flock -n -o -E 75 "$lock" "$@" || status=$?
  if [ "$status" -eq 75 ]; then
    echo "$message" >&2
    status=0
    flock -o "$lock" "$@" || status=$?
  fi
  exit "$status"
}
