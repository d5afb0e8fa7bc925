#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs ctest under Wine (and Xvfb when
# there is no display). Extra arguments go to ctest, e.g. -R Registry.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXLO_BUILD_DIR:-$root/build}
# Two runs in one build folder would share its Wine prefix and end each other's server.
. "$root/scripts/lock.sh"
vexlo_run_locked "$build/.wineprefix-run.lock" \
  "Another test or benchmark run is using $build; waiting for it to end ..." bash "$root/scripts/test.sh" "$@"
"$root/scripts/setup.sh"

. "$root/scripts/xdisplay.sh"
vexlo_wine_env "$build/wineprefix"
cleanup() { wineserver -k 2>/dev/null || true; vexlo_stop_display; }
trap cleanup EXIT
vexlo_start_display
wineserver -p   # one server for the whole run, shut down at the end

jobs=${VEXLO_TEST_JOBS:-$(nproc)}
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 600 "$@"
