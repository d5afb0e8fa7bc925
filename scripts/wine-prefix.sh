#!/usr/bin/env bash
# Ensures a 64-bit Wine prefix at $1, copied from a clean template made once per machine.
# Fast when the prefix exists. Safe to call from parallel test processes and parallel commands:
# the template and each prefix are made under a lock, in a folder of a temporary name that is
# renamed into place only when whole, so a ready marker always stands in a complete folder and
# an interrupted run leaves nothing that a later one would take for finished.
set -euo pipefail
prefix=$1
[ -f "$prefix/.vexlo-ready" ] && exit 0

. "$(dirname "$0")/cache-root.sh"
CACHE_ROOT=$vexlo_cache_root
template="$CACHE_ROOT/wine-template-$(wine --version | tr ' ()~' '____')-r1"
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
unset DISPLAY   # the template needs no window; never prompt

mkdir -p "$CACHE_ROOT" "$(dirname "$prefix")"
exec 9>"$CACHE_ROOT/.wine-template.lock"
flock 9
if [ ! -f "$template/.vexlo-ready" ]; then
  partial="$template.partial"
  rm -rf "$template" "$partial"
  WINEPREFIX="$partial" wine wineboot --init >/dev/null 2>&1
  # No crash dialogs: a crashing test process just ends.
  WINEPREFIX="$partial" wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  WINEPREFIX="$partial" wineserver -w
  touch "$partial/.vexlo-ready"
  mv "$partial" "$template"
fi
flock -u 9
exec 9>&-

exec 8>"$prefix.lock"
flock 8
if [ ! -f "$prefix/.vexlo-ready" ]; then
  partial="$prefix.partial"
  rm -rf "$prefix" "$partial"
  cp -a "$template" "$partial"
  mv "$partial" "$prefix"
fi
