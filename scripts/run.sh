#!/usr/bin/env bash
# Builds the tool, installs a sample edition of PDF Vexlo into a demo Wine prefix and starts the
# tool. With a display the window is yours. Without one the tool runs under Xvfb and this script
# chooses the edition, finds its references, removes it and exits, saving a screenshot of each
# step. VEXLO_DEMO_EDITION picks the edition by its number (default 30, "PDF Vexlo 2021").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXLO_BUILD_DIR:-$root/build}
edition=${VEXLO_DEMO_EDITION:-30}
# Two demos in one build folder would share its demo prefix and end each other's server.
. "$root/scripts/lock.sh"
vexlo_run_locked "$build/.demo.lock" "Another demo is using $build; waiting for it to end ..." \
  bash "$root/scripts/run.sh" "$@"
"$root/scripts/setup.sh"

. "$root/scripts/xdisplay.sh"
vexlo_wine_env "$build/demo-prefix"
"$root/scripts/wine-prefix.sh" "$WINEPREFIX"
interactive=false
[ -n "${DISPLAY:-}" ] && interactive=true
cleanup() { wineserver -k 2>/dev/null || true; vexlo_stop_display; }
trap cleanup EXIT
vexlo_start_display

echo "Installing the sample edition $edition into $WINEPREFIX ..."
installer="$build/testsupport/fixture/install_edition.exe"
wine "$installer" "$edition" remove >/dev/null 2>&1 || true
wine "$installer" "$edition" install

if $interactive; then
  wine "$build/app/VexloPdfRemover.exe"
  exit 0
fi

vexlo_shot_dir="$build/demo-screenshots"
rm -rf "$vexlo_shot_dir"; mkdir -p "$vexlo_shot_dir"
. "$root/app/tests/drive.sh"
wine "$build/app/VexloPdfRemover.exe" &
tool=$!
status=0
vexlo_demo "$edition" || status=1
# The last picture is taken once the tool has ended, so it shows the screen without its window.
for _ in $(seq 1 60); do kill -0 "$tool" 2>/dev/null || break; sleep 1; done
if kill -0 "$tool" 2>/dev/null; then
  echo "The tool did not end after the exit question." >&2
  status=1
  kill "$tool" 2>/dev/null || true
fi
if ! wait "$tool"; then status=1; fi
if [ -n "$(xdotool search --onlyvisible --name '^PDF Vexlo$' 2>/dev/null || true)" ]; then
  echo "The tool's window is still on the screen." >&2
  status=1
fi
vexlo_shot after-exit
echo "Screenshots are in $vexlo_shot_dir"
exit $status
