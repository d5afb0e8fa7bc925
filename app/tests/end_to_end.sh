#!/usr/bin/env bash
# The tool end to end, driven from outside as a user would: an edition is installed with the
# test fixture, the tool is started under Wine on its own X display, and the mouse and keyboard
# choose the edition, find its references, remove it and confirm the exit. Then the machine is
# checked: the edition's folders, keys and log folder are gone. Screenshots of each step are
# kept in the test's folder.
#   end_to_end.sh <build folder> <source folder>
set -uo pipefail
build=$1 source=$2
edition=30   # "PDF Vexlo 2021"
product="PDF Vexlo 2021"
winerun="$build/winerun"

# Its own display, so that no other test's window lies under the mouse.
unset DISPLAY
. "$source/scripts/xdisplay.sh"
vexlo_wine_env "$build/wineprefix"
vexlo_start_display
vexlo_shot_dir="$build/app/tests/end-to-end-screenshots"
rm -rf "$vexlo_shot_dir"; mkdir -p "$vexlo_shot_dir"
. "$source/app/tests/drive.sh"

failures=0
check() {  # <description> <command...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
cleanup() {
  [ -n "${tool:-}" ] && kill "$tool" 2>/dev/null
  "$winerun" "$build/testsupport/fixture/install_edition.exe" "$edition" remove >/dev/null 2>&1
  vexlo_stop_display
}
trap cleanup EXIT

"$winerun" "$build/testsupport/fixture/install_edition.exe" "$edition" install || { echo "FAILED: fixture install"; exit 1; }
drive_c="$WINEPREFIX/drive_c"
check "the edition's data folder exists before" test -d "$drive_c/ProgramData/$product"
# Each installed module package leaves its marker folder "e<edition>-m<key>" until msiexec removes it.
modules_installed() { compgen -G "$drive_c/ProgramData/Vexlo Fixture/e$edition-m*" >/dev/null; }
check "the edition's modules are installed before" modules_installed

wine "$build/app/VexloPdfRemover.exe" >/dev/null 2>&1 &
tool=$!
# The drive gives up 660 s after this script began: ctest ends the test at 900 s (its TIMEOUT in
# CMakeLists.txt) without running the clean-up, which would leave the edition installed for the
# tests after it.
vexlo_deadline=660
check "choose, find, remove and exit through the window" vexlo_demo "$edition"

# The confirmed exit ends the program.
for _ in $(seq 1 60); do kill -0 "$tool" 2>/dev/null || break; sleep 1; done
check "the program ended after the exit question" bash -c "! kill -0 $tool 2>/dev/null"
# One that is still there is ended, so that the checks below run and say what is left.
kill "$tool" 2>/dev/null
wait "$tool"; code=$?
check "exit code 0" test "$code" -eq 0
tool=""

modules_removed() { ! modules_installed; }
check "the edition's modules were uninstalled by msiexec" modules_removed
check "the edition's data folder is gone" test ! -e "$drive_c/ProgramData/$product"
check "the edition's program folder is gone" test ! -e "$drive_c/Program Files (x86)/$product"
check "the edition's user key is gone" bash -c "! wine reg query 'HKCU\\Software\\$product' >/dev/null 2>&1"
check "the tool's log folder under %TEMP% is gone" \
  bash -c "! ls -d '$drive_c'/users/*/AppData/Local/Temp/'Vexlo PDF Remover' >/dev/null 2>&1"
echo "screenshots: $vexlo_shot_dir"
exit $((failures > 0))
