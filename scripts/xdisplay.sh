# Sourced: gives this shell an X display and Wine's environment. Keeps $DISPLAY when set, else
# starts Xvfb on a free display and stops it when the shell exits (call vexlo_stop_display from an
# EXIT trap).

# Wine in the given prefix, quiet, and without the Mono and Gecko installers' questions.
vexlo_wine_env() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
}

vexlo_xvfb_pid=""
vexlo_start_display() {
  if [ -n "${DISPLAY:-}" ]; then return 0; fi
  local fifo; fifo=$(mktemp -u); mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  vexlo_xvfb_pid=$!
  local n; read -r n <"$fifo"; rm -f "$fifo"
  export DISPLAY=":$n"
}
vexlo_stop_display() {
  if [ -n "$vexlo_xvfb_pid" ]; then kill "$vexlo_xvfb_pid" 2>/dev/null || true; fi
}
