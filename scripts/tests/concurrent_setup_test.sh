#!/usr/bin/env bash
# The set-up scripts started side by side, on small stand-ins for Wine and the dependency builds:
# two prefixes made at once from one template, a copy interrupted midway never taken for whole,
# and two dependency builds at once done once and both ending well. Runs natively, in a scratch
# folder, touching neither the machine's cache nor any real prefix.
set -uo pipefail
scripts=$(cd "$(dirname "$0")/.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
check() {  # <description> <command...>
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failures=$((failures + 1)); fi
}
# wait_for <seconds> <command...>: until the command succeeds; fails when the time runs out.
wait_for() {
  local limit=$(($1 * 10)) i; shift
  for ((i = 0; i < limit; i++)); do "$@" && return 0; sleep 0.1; done
  "$@"
}

# --- stand-ins ------------------------------------------------------------------------------
bin="$scratch/bin"; mkdir -p "$bin"
log="$scratch/calls.log"
cat >"$bin/wine" <<STANDIN
#!/usr/bin/env bash
# wine: its version, a slow wineboot that makes a prefix of many files, and reg.
case "\$1" in
  --version) echo "wine-8.0 (Debian 8.0~repack-4)";;
  wineboot) echo "wineboot \$WINEPREFIX" >>"$log"
            mkdir -p "\$WINEPREFIX/drive_c/windows"
            for i in \$(seq 1 50); do echo "\$i" >"\$WINEPREFIX/drive_c/windows/file\$i"; done
            sleep 2
            echo done >"\$WINEPREFIX/system.reg";;
  reg) echo reg >"\$WINEPREFIX/user.reg";;
esac
STANDIN
printf '#!/bin/sh\nexit 0\n' >"$bin/wineserver"
# The dependency build's tools: each records what it was asked and leaves a file behind.
# apt-get holds each fetch until the test opens the gate (for a minute at most), so that a build
# stays inside its lock for as long as the test needs.
gate="$scratch/gate"
cat >"$bin/apt-get" <<STANDIN
#!/usr/bin/env bash
name=\${@: -1}; echo "apt-get source \$name" >>"$log"
for _ in \$(seq 1 600); do [ -e "$gate" ] && break; sleep 0.1; done
touch "\${name}_1.0.dsc"
STANDIN
cat >"$bin/dpkg-source" <<'STANDIN'
#!/usr/bin/env bash
mkdir -p "$3"; printf '#!/bin/sh\nexit 0\n' >"$3/configure"; chmod +x "$3/configure"
STANDIN
cat >"$bin/cmake" <<STANDIN
#!/usr/bin/env bash
echo "cmake \$*" >>"$log"; sleep 1
prefix=\$(printf '%s\n' "\$@" | sed -n 's/^-DCMAKE_INSTALL_PREFIX=//p')
case "\$1" in
  -S) mkdir -p "\$4"; echo "\$prefix" >"\$4/prefix";;
  --build|--install) p=\$(cat "\$2/prefix"); mkdir -p "\$p/lib"; touch "\$p/lib/\$(basename "\$2").a";;
esac
STANDIN
printf '#!/bin/sh\nexit 0\n' >"$bin/make"
printf '#!/bin/sh\necho 1.0\n' >"$bin/dpkg-query"
printf '#!/bin/sh\necho 12-posix\n' >"$bin/i686-w64-mingw32-g++-posix"
chmod +x "$bin"/*
export PATH="$bin:$PATH"

# --- two prefixes made at once from one template (and one of them asked for twice) ---------
export VEXLO_DEPS_CACHE="$scratch/cache"
"$scripts/wine-prefix.sh" "$scratch/p1" & a=$!
"$scripts/wine-prefix.sh" "$scratch/p2" & b=$!
"$scripts/wine-prefix.sh" "$scratch/p1" & c=$!
wait $a; ra=$?; wait $b; rb=$?; wait $c; rc=$?
check "three prefix set-ups at once all succeed" [ "$ra$rb$rc" = 000 ]
check "the template was made once" [ "$(grep -c '^wineboot' "$log")" = 1 ]
for p in p1 p2; do
  check "$p is whole and ready" [ -f "$scratch/$p/.vexlo-ready" -a -f "$scratch/$p/system.reg" \
    -a -f "$scratch/$p/drive_c/windows/file50" -a -f "$scratch/$p/user.reg" ]
done
check "no partial folder is left" [ -z "$(find "$scratch" "$VEXLO_DEPS_CACHE" -maxdepth 1 -name '*.partial')" ]

# --- a copy interrupted midway is never used ------------------------------------------------
# This cp copies the ready marker first, then stalls, as a copy may order its files.
slow="$scratch/slow-bin"; mkdir -p "$slow"
cat >"$slow/cp" <<'STANDIN'
#!/usr/bin/env bash
src=${@: -2:1} dst=${@: -1}
mkdir -p "$dst"; /bin/cp "$src/.vexlo-ready" "$dst/"; sleep 60; exec /bin/cp "$@"
STANDIN
chmod +x "$slow/cp"
PATH="$slow:$PATH" setsid "$scripts/wine-prefix.sh" "$scratch/p3" & pid=$!
copied_marker() { [ -n "$(find "$scratch" -maxdepth 2 -path '*p3*/.vexlo-ready' 2>/dev/null)" ]; }
check "the copy stalls after its ready marker" wait_for 60 copied_marker
kill -9 -- -"$pid" 2>/dev/null; wait "$pid" 2>/dev/null
check "the interrupted copy is not ready" [ ! -f "$scratch/p3/.vexlo-ready" ]
"$scripts/wine-prefix.sh" "$scratch/p3"
check "the next set-up makes the prefix whole" [ -f "$scratch/p3/.vexlo-ready" -a -f "$scratch/p3/drive_c/windows/file50" ]

# --- two dependency builds at once ----------------------------------------------------------
export VEXLO_DEPS_CACHE="$scratch/deps"
: >"$log"
key_prefix() { tail -1 "$1"; }
"$scripts/build-deps.sh" >"$scratch/d1.out" 2>"$scratch/d1.err" & a=$!
# The second run starts once the first holds the lock (its first fetch, made under the lock, waits
# at the gate), and the gate opens once the second has said that it waits.
check "the first run takes the lock" wait_for 60 grep -q '^apt-get source' "$log"
"$scripts/build-deps.sh" >"$scratch/d2.out" 2>"$scratch/d2.err" & b=$!
check "the second run says it waits" wait_for 60 grep -q 'waiting' "$scratch/d2.err"
touch "$gate"
wait $a; ra=$?; wait $b; rb=$?
check "two dependency builds at once both succeed" [ "$ra$rb" = 00 ]
prefix=$(key_prefix "$scratch/d1.out")
check "both name the same prefix" [ -n "$prefix" -a "$prefix" = "$(key_prefix "$scratch/d2.out")" ]
check "the dependencies were built once" [ "$(grep -c '^apt-get source pugixml' "$log")" = 1 ]
check "the prefix is marked complete with what was built in it" \
  [ -f "$prefix/.complete" -a -f "$prefix/lib/b-pugixml.a" -a -f "$prefix/lib/b-boost.a" ]

# --- what a locked run leaves running holds no lock ------------------------------------------
# A test run may leave a process behind (a Wine server of a test that was stopped): the next run
# must not wait for it.
cat >"$scratch/leaves-a-process.sh" <<STANDIN
#!/usr/bin/env bash
. "$scripts/lock.sh"
vexlo_run_locked "$scratch/run.lock" "busy" bash "\$0" "\$@"
setsid sleep 60 >/dev/null 2>&1 &
echo "\$!" >>"$scratch/left.pids"
STANDIN
bash "$scratch/leaves-a-process.sh"
VEXLO_HELD_LOCKS= timeout 10 bash "$scratch/leaves-a-process.sh" 2>"$scratch/second.err"
check "a second run is not held up by the first run's leftover process" [ $? -eq 0 ]
check "and was not told to wait" [ ! -s "$scratch/second.err" ]
kill $(cat "$scratch/left.pids") 2>/dev/null

echo "$failures failed"
[ "$failures" -eq 0 ]
