#!/usr/bin/env bash
# Makes sure this Linux can run Wine's 32-bit loader, which the 32-bit program needs for WOW64.
# Some kernels are booted with 32-bit emulation off ("Exec format error" for any i386 ELF); there
# a static qemu user-mode emulator is registered through binfmt_misc for i386 ELF files. The
# Windows side is unchanged: Wine still runs the program under WOW64 in a 64-bit prefix.
# Debian 12's qemu 7.2 cannot host Wine (its fixed mappings fail), so the static emulator of
# Debian 13's qemu-user package is used; being static, it needs nothing else from that release.
set -euo pipefail

[ -x /lib/ld-linux.so.2 ] || { echo "libc6:i386 is missing (run scripts/install-packages.sh)" >&2; exit 1; }
/lib/ld-linux.so.2 --version >/dev/null 2>&1 && exit 0   # native 32-bit works

. "$(dirname "$0")/cache-root.sh"
CACHE_ROOT=$vexlo_cache_root
QEMU="$CACHE_ROOT/qemu/qemu-i386-static"
SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO=sudo
# One download and one registration at a time; a second command finds them done.
. "$(dirname "$0")/lock.sh"
vexlo_run_locked "$CACHE_ROOT/.emulator.lock" \
  "Another command is setting up 32-bit emulation; waiting for it to finish ..." \
  bash "$(cd "$(dirname "$0")" && pwd)/enable-i386.sh"

if [ ! -x "$QEMU" ]; then
  tmp=$(mktemp -d)
  mkdir -p "$tmp/lists/partial" "$CACHE_ROOT/qemu"
  cat > "$tmp/trixie.list" <<'LIST'
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian trixie main
LIST
  opts=(-o Dir::Etc::SourceList="$tmp/trixie.list" -o Dir::Etc::SourceParts=/dev/null
        -o Dir::State::Lists="$tmp/lists" -o APT::Get::List-Cleanup=0 -q)
  apt-get "${opts[@]}" update >/dev/null
  (cd "$tmp" && apt-get "${opts[@]}" download qemu-user:amd64 >/dev/null 2>&1)
  dpkg -x "$tmp"/qemu-user_*.deb "$tmp/x"
  cp "$tmp/x/usr/bin/qemu-i386" "$QEMU.new" && mv "$QEMU.new" "$QEMU"
  rm -rf "$tmp"
fi

[ -f /proc/sys/fs/binfmt_misc/register ] || $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
entry=/proc/sys/fs/binfmt_misc/vexlo-i386
if [ ! -f "$entry" ] || ! grep -q "interpreter $QEMU" "$entry"; then
  [ -f "$entry" ] && echo -1 | $SUDO tee "$entry" >/dev/null
  # i386 ELF executables and shared objects; F: the emulator is opened now, so it works in any mount namespace.
  printf '%s' ":vexlo-i386:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x03\\x00:\\xff\\xff\\xff\\xff\\xff\\xfe\\xfe\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$QEMU:F" \
    | $SUDO tee /proc/sys/fs/binfmt_misc/register >/dev/null
fi
/lib/ld-linux.so.2 --version >/dev/null 2>&1 || { echo "32-bit programs still cannot run" >&2; exit 1; }
