#!/usr/bin/env bash
# Builds the tool and starts it under Wine in a demo prefix.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXLO_BUILD_DIR:-$root/build}
"$root/scripts/setup.sh"

. "$root/scripts/xdisplay.sh"
export WINEPREFIX="$build/demo-prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$root/scripts/wine-prefix.sh" "$WINEPREFIX"
trap 'vexlo_stop_display' EXIT
vexlo_start_display
wine "$build/app/VexloPdfRemover.exe"
