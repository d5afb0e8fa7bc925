# Sourced: gives this shell an X display and Wine's environment. Keeps $DISPLAY when set, else
# starts Xvfb on a free display and stops it when the shell exits (call vexlo_stop_display from an
# EXIT trap).

# Wine in the given prefix, quiet, and without the Mono and Gecko installers' questions. Wine
# writes file names in the locale's character set, so a login without a UTF-8 locale (LANG unset,
# as for a new account) could not hold a non-ASCII name: such a shell gets C.UTF-8.
vexlo_wine_env() {
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  [ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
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
