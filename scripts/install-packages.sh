#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (Debian 12, as root or through sudo).
# Quick when everything is already there.
set -euo pipefail

PACKAGES=(
  cmake make ninja-build dpkg-dev python3
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix mingw-w64-tools
  g++-mingw-w64-x86-64-posix
  wine wine32 wine64 wixl msitools
  xvfb xdotool x11-utils imagemagick
  googletest fonts-open-sans fonts-liberation2
  fonts-wqy-zenhei
  openssl
)

check() {  # sets missing and sources_ok
  missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  sources_ok=true
  grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ || grep -qs '^deb-src' /etc/apt/sources.list || sources_ok=false
}
check
[ ${#missing[@]} -eq 0 ] && $sources_ok && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
# One installer at a time (the run and test commands started together), and what the other one
# installed meanwhile is not done again; apt itself waits for its lock rather than failing while
# an apt of someone else's runs.
. "$(dirname "$0")/cache-root.sh"
. "$(dirname "$0")/lock.sh"
vexlo_run_locked "$vexlo_cache_root/.packages.lock" \
  "Another command is installing packages; waiting for it to finish ..." \
  bash "$(cd "$(dirname "$0")" && pwd)/install-packages.sh"
apt_wait=(-o DPkg::Lock::Timeout=600)

# Source packages for the target dependencies come from the same archive as the binaries.
if ! $sources_ok; then
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    $SUDO sed -i 's/^Types: deb$/Types: deb deb-src/' /etc/apt/sources.list.d/debian.sources
  elif [ -f /etc/apt/sources.list ]; then
    $SUDO sed -i -n 'p; s/^deb /deb-src /p' /etc/apt/sources.list
  fi
fi
# 32-bit Wine runs the 32-bit program under WOW64 in a 64-bit prefix.
dpkg --print-foreign-architectures | grep -qx i386 || $SUDO dpkg --add-architecture i386
$SUDO apt-get "${apt_wait[@]}" update -q
# sudo starts with a clean environment: the setting goes through env.
$SUDO env DEBIAN_FRONTEND=noninteractive apt-get "${apt_wait[@]}" install -y -q "${missing[@]}"
