#!/usr/bin/env bash
# Detection as Windows reports a version from the registry, which Wine does for a program when
# no version is chosen for it: CurrentVersion under "Windows NT" and the product type under
# ProductOptions. Only this way does Wine report the server rows it has no version name for,
# and a server 6.3, which the basic query takes for Windows 8.1 until the extended query, which
# carries the product type, looks it up again. Every program of a prefix reads those values, so
# the probe runs in a prefix of its own, made from the clean template and removed at the end.
# Usage: os_version_registry.sh <os_version_probe.exe>
set -euo pipefail
probe=$1
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
. "$root/scripts/xdisplay.sh"
vexlo_wine_env "$work/prefix"
unset DISPLAY  # a console probe; no desktop needed
trap 'wineserver -k 2>/dev/null || true; rm -rf "$work"' EXIT
"$root/scripts/wine-prefix.sh" "$WINEPREFIX"
wineserver -p10   # ends by itself too, if a stopped test leaves it behind

# major minor product-type -> the WindowsVersion value detection must give
cases=(
  "6 3 ServerNT 17"   # Server 2012 R2: taken for 8.1 first, then found in the server table
  "6 3 LanmanNT 17"   # a domain controller is a server
  "6 3 WinNT 18"      # Windows 8.1
  "5 0 ServerNT 7"    # Windows 2000 Server
  "6 2 ServerNT 16"   # Server 2012
  "10 0 ServerNT 20"  # Server 2016 to 2022
  "11 0 ServerNT 21"  # a later server: Unlisted
  "4 0 ServerNT 5"    # NT 4 server: 5 or less, so never queried again with the product type
)
failures=0
for c in "${cases[@]}"; do
  read -r major minor type expected <<<"$c"
  reg="$work/version.reg"
  {
    echo REGEDIT4
    for key in 'Software\Microsoft\Windows NT\CurrentVersion' 'Software\Wow6432Node\Microsoft\Windows NT\CurrentVersion'; do
      printf '\n[HKEY_LOCAL_MACHINE\\%s]\n"CurrentVersion"="%s.%s"\n' "$key" "$major" "$minor"
      printf '"CurrentMajorVersionNumber"=dword:%08x\n"CurrentMinorVersionNumber"=dword:%08x\n' "$major" "$minor"
    done
    printf '\n[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\Control\\ProductOptions]\n"ProductType"="%s"\n' "$type"
  } >"$reg"
  wine regedit /S "$(winepath -w "$reg")"
  got=$(wine "$probe" | tr -d '\r')
  if [ "$got" = "$expected 1" ]; then
    echo "ok: $major.$minor $type -> $got"
  else
    echo "FAILED: $major.$minor $type -> '$got', expected '$expected 1'"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ]
