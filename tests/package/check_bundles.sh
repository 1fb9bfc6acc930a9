#!/usr/bin/env bash
# The release bundles as a user gets them: check_bundles.sh ZIP TARBALL
# Unpacks both into a folder of their own and checks their contents and
# checksums, that every DLL exports only REALPluginMain and every Windows file
# imports only Windows system DLLs, that the licences cover what is linked
# statically, and that the programs run from the unpacked folders with nothing
# else installed (plughost.exe under Wine where this machine runs 32-bit code).
set -uo pipefail
zip=$(realpath "$1") tarball=$(realpath "$2")
objdump=i686-w64-mingw32-objdump
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

failures=0
fail() {
  echo "bundle: FAIL: $*" >&2
  failures=$((failures + 1))
}

plugins=(lumatone lumascale lumamix pixelgrid ciphercore digestcore shapebase)
references=()
for plugin in "${plugins[@]}"; do references+=("reference/$plugin.md"); done

# Both archives hold one folder named after the archive, of the same version.
win=$(basename "$zip" .zip) linux=$(basename "$tarball" .tar.gz)
[[ $win =~ ^norvik-(.+)-win32$ ]] || fail "$zip is not named norvik-VERSION-win32.zip"
version=${BASH_REMATCH[1]:-}
[ "$linux" = "norvik-$version-linux-x86_64" ] || fail "$tarball: expected norvik-$version-linux-x86_64"
unzip -q "$zip" -d win || fail "cannot unpack $zip"
mkdir linux && tar -xzf "$tarball" -C linux || fail "cannot unpack $tarball"
[ "$(ls -A win)" = "$win" ] || fail "$zip holds $(ls -A win | xargs), not one folder $win"
[ "$(ls -A linux)" = "$linux" ] || fail "$tarball holds $(ls -A linux | xargs), not one folder $linux"

# exact_contents DIR FILE...: DIR holds these files and no others.
exact_contents() {
  local dir=$1
  shift
  local expected actual
  expected=$(printf '%s\n' "$@" | LC_ALL=C sort)
  actual=$(cd "$dir" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
  [ "$actual" = "$expected" ] ||
    fail "$dir: unexpected contents:$(diff <(echo "$expected") <(echo "$actual") | grep '^[<>]' | sed 's/^/ /' | xargs)"
}

# checksums DIR: SHA256SUMS names every other file, and every sum is right.
checksums() {
  local dir=$1
  (cd "$dir" && sha256sum --quiet -c SHA256SUMS) || fail "$dir: SHA256SUMS does not match"
  local listed present
  listed=$(cut -c67- "$dir/SHA256SUMS" | LC_ALL=C sort)
  present=$(cd "$dir" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
  [ "$listed" = "$present" ] || fail "$dir: SHA256SUMS does not list exactly the other files"
}

# --- the Windows bundle ------------------------------------------------------
dir=win/$win
licences=$(cd "$dir" && ls licences 2>/dev/null | sed 's|^|licences/|')
exact_contents "$dir" "${plugins[@]/%/.dll}" dialkeep.exe plughost.exe dialkeep.md INSTALL.txt \
  SHA256SUMS "${references[@]}" $licences
checksums "$dir"
grep -q $'\r$' "$dir/INSTALL.txt" || fail "INSTALL.txt lacks Windows line ends"

system_dll='^(kernel32|user32|gdi32|advapi32|msvcrt|ntdll|shell32|ole32|oleaut32|ws2_32|rasapi32|tapi32|comctl32|comdlg32|bcrypt)\.dll$'
for file in "$dir"/*.dll "$dir"/*.exe; do
  dump=$("$objdump" -p "$file") || {
    fail "$file: not a Windows file objdump reads"
    continue
  }
  while read -r name; do
    grep -qiE "$system_dll" <<<"$name" || fail "$(basename "$file") imports $name"
  done < <(awk '/DLL Name:/ {print $3}' <<<"$dump")
  if [[ $file == *.dll ]]; then
    exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {on=1; next} on && /^[ \t]*\[/ {print $NF; next} on {on=0}' <<<"$dump")
    [ "$exports" = REALPluginMain ] || fail "$(basename "$file") exports: ${exports:-nothing}"
  fi
  "$objdump" -h "$file" | grep -q '\.debug_' && fail "$(basename "$file") is not stripped"
done

# Licences: the C++ runtime and MinGW-w64's runtime are always linked (the files
# import no runtime DLL); zlib, libpng and libjpeg-turbo exactly when their code is
# in a shipped file, as texts of theirs show.
licence_with() { grep -lF -- "$1" "$dir"/licences/*.txt 2>/dev/null | head -n 1; }
[ -n "$(licence_with 'GCC RUNTIME LIBRARY EXCEPTION')" ] || fail "no licence of the GCC runtime"
[ -n "$(licence_with 'mingw-w64')" ] || fail "no licence of MinGW-w64"
binaries_text=$(strings -a "$dir"/*.dll "$dir"/*.exe)
index=$dir/licences/README.txt
for library in 'zlib|inflate 1.|libz\.a' 'libpng|libpng version|libpng[0-9]*\.a' \
  'libjpeg-turbo|Corrupt JPEG data|lib(turbo)?jpeg\.a'; do
  IFS='|' read -r name marker archive <<<"$library"
  linked=no listed=no
  grep -qF -- "$marker" <<<"$binaries_text" && linked=yes
  grep -qE "^  $archive\$" "$index" && listed=yes
  [ $linked = $listed ] || fail "$name: linked $linked, but its licence listed $listed"
done
while read -r listed; do
  [ -f "$dir/licences/$listed" ] || fail "licences/README.txt names $listed, which is missing"
done < <(grep -oE '^[^ ].*\.txt,' "$index" | tr -d ,)
[ -n "$(grep -oE '^[^ ].*\.txt,' "$index")" ] || fail "licences/README.txt names no licence"

# plughost.exe from the unpacked folder, under Wine, with no search path of ours.
if command -v wine >/dev/null && command -v i686-w64-mingw32-gcc >/dev/null; then
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
  export WINEPREFIX=${WINEPREFIX:-$work/wineprefix}
  unset WINEPATH
  # Whether this machine runs 32-bit Windows programs at all: a program of our own.
  printf 'int main(void) { return 0; }\n' >probe.c
  i686-w64-mingw32-gcc -o probe.exe probe.c
  if timeout 300 wine ./probe.exe >/dev/null 2>&1; then
    (cd "$dir" && timeout 300 wine ./plughost.exe --help) >help.txt 2>&1 ||
      fail "plughost.exe --help failed under Wine: $(head -c 500 help.txt)"
    grep -q 'usage: plughost' help.txt || fail "plughost.exe --help: $(head -c 500 help.txt)"
    (cd "$dir" && timeout 300 wine ./plughost.exe list shapebase) >list.txt 2>&1 ||
      fail "plughost.exe list shapebase failed under Wine: $(head -c 500 list.txt)"
    grep -q 'class Rect' list.txt || fail "plughost.exe found no plug-ins beside it: $(head -c 500 list.txt)"
    echo "bundle: plughost.exe ran under $(wine --version 2>/dev/null) from the unpacked zip"
  else
    echo "bundle: SKIPPED running plughost.exe: this machine runs no 32-bit Windows program" \
      "(Wine could not start a 32-bit probe); its imports are checked above"
  fi
else
  echo "bundle: SKIPPED running plughost.exe: no Wine or no MinGW-w64 compiler here"
fi

# --- the Linux bundle -----------------------------------------------------------
dir=linux/$linux
exact_contents "$dir" "${plugins[@]/%/.so}" plughost dialkeep dialkeep.md INSTALL.txt SHA256SUMS \
  "${references[@]}"
checksums "$dir"
for plugin in "${plugins[@]}"; do
  exports=$(nm -D --defined-only "$dir/$plugin.so" | awk '{print $3}')
  [ "$exports" = REALPluginMain ] || fail "$plugin.so exports: ${exports:-nothing}"
done
for file in "$dir"/*.so "$dir"/plughost "$dir"/dialkeep; do
  readelf -S "$file" | grep -q '\.debug_' && fail "$(basename "$file") is not stripped"
  ldd "$file" | grep -q 'not found' && fail "$(basename "$file"): $(ldd "$file" | grep 'not found')"
done
(cd "$dir" && ./plughost --help) >help.txt 2>&1 || fail "plughost --help: $(cat help.txt)"
(cd "$dir" && ./plughost list shapebase) >list.txt 2>&1 || fail "plughost list: $(cat list.txt)"
grep -q 'class Rect' list.txt || fail "plughost found no plug-ins beside it: $(cat list.txt)"

# Both bundles carry the same reference.
for reference in "${references[@]}"; do
  cmp -s "win/$win/$reference" "linux/$linux/$reference" || fail "$reference differs between the bundles"
done

if [ $failures -gt 0 ]; then
  echo "bundle: $failures failures" >&2
  exit 1
fi
echo "bundle: $win.zip and $linux.tar.gz: contents, checksums, exports, imports and licences checked"
