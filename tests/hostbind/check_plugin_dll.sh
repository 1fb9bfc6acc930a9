#!/usr/bin/env bash
# Checks a plug-in DLL: it exports exactly REALPluginMain, undecorated, and
# imports only Windows system DLLs (no C++ runtime DLL beside it).
set -euo pipefail
objdump=$1 dll=$2
dump=$("$objdump" -p "$dll")

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[ \t]*\[/ {print $NF; next} on {on=0}' <<<"$dump")
if [ "$exports" != "REALPluginMain" ]; then
  echo "$dll exports: ${exports:-nothing} (expected exactly REALPluginMain)" >&2
  exit 1
fi

system='^(kernel32|user32|gdi32|advapi32|msvcrt|ntdll|shell32|ole32|oleaut32|ws2_32)\.dll$'
status=0
while read -r name; do
  if ! grep -qiE "$system" <<<"$name"; then
    echo "$dll imports $name, which is not a Windows system DLL" >&2
    status=1
  fi
done < <(awk '/DLL Name:/ {print $3}' <<<"$dump")
exit $status
