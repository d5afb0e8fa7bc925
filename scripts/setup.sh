#!/usr/bin/env bash
# Shared set-up of the run and test commands: packages, 32-bit support for Wine, the target
# dependencies, then configure and build. Prints nothing but progress; idempotent.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VEXLO_BUILD_DIR:-$root/build}

# One set-up at a time in a build folder: the run and test commands share its build.
. "$root/scripts/lock.sh"
vexlo_run_locked "$build/.build.lock" "Another command is building in $build; waiting for it to finish ..." \
  bash "$root/scripts/setup.sh" "$@"

"$root/scripts/install-packages.sh"
"$root/scripts/enable-i386.sh"
deps=$("$root/scripts/build-deps.sh" | tail -1)
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DVEXLO_DEPS_PREFIX="$deps" >/dev/null
else
  cmake "$build" -DVEXLO_DEPS_PREFIX="$deps" >/dev/null
fi
# VEXLO_BUILD_TARGETS (space-separated) builds only those targets, e.g. while other parts are in flux.
targets=()
for t in ${VEXLO_BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
"$root/scripts/wine-prefix.sh" "$build/wineprefix"
