#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, then runs ctest under Wine (and Xvfb when
# there is no display). Extra arguments go to ctest, e.g. -R Registry.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXLO_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"

. "$root/scripts/xdisplay.sh"
vexlo_wine_env "$build/wineprefix"
cleanup() { wineserver -k 2>/dev/null || true; vexlo_stop_display; }
trap cleanup EXIT
vexlo_start_display
wineserver -p   # one server for the whole run, shut down at the end
# Bring the session up before tests start side by side. The first process of a session waits
# for wineboot, which starts the service manager and its services; the first window starts the
# desktop (explorer). Test processes that meet those first starts in parallel race them (one
# passed and then died at exit with "Segmentation fault" in the first wave on a new prefix). One
# process that opens a window, waited for, takes both out of the race.
wine rundll32.exe user32.dll,GetDesktopWindow >/dev/null 2>&1 || true

jobs=${VEXLO_TEST_JOBS:-$(nproc)}
ctest --test-dir "$build" -j"$jobs" --output-on-failure --timeout 600 "$@"
