# Sourced: vexlo_wait_lock <variable> <lock file> <message>: holds an exclusive lock on the file
# until this shell ends, waiting for whoever holds it now and saying so once with the message; the
# variable gets the lock's descriptor, so that a program meant to outlive the shell can be started
# without it ("{variable}>&-"). The README's two commands, started together, then share the
# machine instead of undoing each other's work.
vexlo_wait_lock() {
  local -n vexlo_lock_fd=$1
  mkdir -p "$(dirname "$2")"
  exec {vexlo_lock_fd}>"$2"
  if ! flock -n "$vexlo_lock_fd"; then
    echo "$3" >&2
    flock "$vexlo_lock_fd"
  fi
}
