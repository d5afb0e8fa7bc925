#!/usr/bin/env bash
# Builds and runs every benchmark under Wine; each prints its figures against its own baseline.
# Arguments: names of benchmarks to run (default: all).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXLO_BUILD_DIR:-$root/build}
# The tests use the same Wine prefix: one run at a time in a build folder.
. "$root/scripts/lock.sh"
vexlo_run_locked "$build/.wineprefix-run.lock" \
  "Another test or benchmark run is using $build; waiting for it to end ..." bash "$root/scripts/bench.sh" "$@"
VEXLO_BUILD_TARGETS="${VEXLO_BUILD_TARGETS:-benches}" "$root/scripts/setup.sh"

. "$root/scripts/xdisplay.sh"
vexlo_wine_env "$build/wineprefix"
trap 'wineserver -k 2>/dev/null || true; vexlo_stop_display' EXIT
vexlo_start_display
wineserver -p

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(find "$build/bench" -name '*.exe' -printf '%f\n' | sed 's/\.exe$//' | sort)
fi
for name in "${names[@]}"; do
  exe=$(find "$build/bench" -name "$name.exe" | head -1)
  echo "== $name"
  "$build/winerun" "$exe"
done
