#!/usr/bin/env bash
# Writes the release bundles from builds that already exist:
#   make_bundles.sh SOURCE WIN32_BUILD LINUX_BUILD OUT
# OUT/norvik-VERSION-win32.zip: the seven plug-in DLLs, dialkeep.exe and
# plughost.exe (stripped), the reference, dialkeep's README, INSTALL.txt, the
# licences of what the link took from the system, SHA256SUMS.
# OUT/norvik-VERSION-linux-x86_64.tar.gz: the plug-ins (.so), plughost and
# dialkeep (stripped), the reference, dialkeep's README, INSTALL.txt, SHA256SUMS.
# VERSION is "git describe --tags --always --dirty" of SOURCE.
set -euo pipefail
source=$(cd "$1" && pwd) win32=$(cd "$2" && pwd) linux=$(cd "$3" && pwd)
mkdir -p "$4"
out=$(cd "$4" && pwd)

plugins=(lumatone lumascale lumamix pixelgrid ciphercore digestcore shapebase)
programs=(dialkeep plughost)
cxx=i686-w64-mingw32-g++-posix
strip32=i686-w64-mingw32-strip

version=$(git -C "$source" describe --tags --always --dirty 2>/dev/null || echo unknown)
# Every file of a bundle carries the time of the last commit, so that the same
# sources give the same archives.
epoch=$(git -C "$source" log -1 --format=%ct 2>/dev/null || echo 0)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Files that the links of the shipped Windows targets took from the system: the
# libraries named on each link command and those the compiler driver adds for a
# static program or DLL (C++ runtime, libgcc, MinGW-w64's start-up code and C
# runtime, winpthreads). Our own archives are relative to the build and left out.
linked_system_files() {
  {
    local target
    for target in "${plugins[@]}" "${programs[@]}"; do
      ninja -C "$win32" -t commands "$target" | tail -n 1
    done
    "$cxx" -static -static-libgcc -static-libstdc++ -### -x c++ /dev/null -o probe.exe 2>&1
    "$cxx" -static -static-libgcc -static-libstdc++ -shared -### -x c++ /dev/null -o probe.dll 2>&1
  } | tr ' ' '\n' | tr -d '"' | while read -r word; do
    case $word in
      -l*) "$cxx" -print-file-name="lib${word#-l}.a" ;;
      /*.a | /*.o) echo "$word" ;;
    esac
  done | while read -r file; do
    realpath -e "$file" 2>/dev/null || true
  done | sort -u
}

# licences DIR: for each Debian package that provided a linked file, its copyright
# file as the package installed it, and an index of which file is under which.
write_licences() {
  local dir=$1 line package file text hash
  local -a linked
  mkdir -p "$dir"
  mapfile -t linked < <(linked_system_files)
  declare -A files_of=() text_of_hash=()
  # "package[:arch][, package...]: path", one line per file
  while read -r line; do
    package=${line%%: /*}
    package=${package%%,*}
    package=${package%%:*}
    files_of[$package]+=" $(basename "${line#*: }")"
  done < <(dpkg -S "${linked[@]}" 2>/dev/null || true)
  for file in "${linked[@]}"; do
    if ! grep -qF " $(basename "$file")" <<<"${files_of[*]}"; then
      echo "make_bundles: no Debian package provides $file, so its licence is unknown" >&2
      return 1
    fi
  done
  {
    echo "Linked statically into the programs and DLLs of this bundle, and the licence"
    echo "of each: the copyright file of the Debian package that provided it, as installed."
    for package in $(printf '%s\n' "${!files_of[@]}" | sort); do
      text=/usr/share/doc/$package/copyright
      if [ ! -f "$text" ]; then
        echo "make_bundles: $package has no $text" >&2
        return 1
      fi
      # Packages built from one source share one text: it is copied once.
      hash=$(sha256sum <"$text" | cut -c1-64)
      if [ -z "${text_of_hash[$hash]:-}" ]; then
        text_of_hash[$hash]=$package.txt
        cp "$text" "$dir/$package.txt"
      fi
      echo
      echo "${text_of_hash[$hash]}, from the Debian package $package:"
      tr ' ' '\n' <<<"${files_of[$package]}" | sed '/^$/d' | sort -u | sed 's/^/  /'
    done
  } >"$dir/README.txt"
}

# checksums DIR: SHA256SUMS of every file in DIR, by its path inside DIR.
write_checksums() {
  (cd "$1" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
    xargs -d '\n' sha256sum >SHA256SUMS)
}

# The Windows bundle.
name=norvik-$version-win32
dir=$work/$name
mkdir -p "$dir/reference"
for plugin in "${plugins[@]}"; do cp "$win32/bin/$plugin.dll" "$dir/"; done
for program in "${programs[@]}"; do cp "$win32/bin/$program.exe" "$dir/"; done
"$strip32" --strip-all "$dir"/*.dll "$dir"/*.exe
cp "$source"/docs/reference/*.md "$dir/reference/"
cp "$source/dialkeep/README.md" "$dir/dialkeep.md"
sed 's/$/\r/' "$source/package/INSTALL-win32.txt" >"$dir/INSTALL.txt"
write_licences "$dir/licences"
write_checksums "$dir"
find "$dir" -exec touch -h -d "@$epoch" {} +
rm -f "$out/$name.zip"
(cd "$work" && find "$name" | LC_ALL=C sort | zip -q -X -@ "$out/$name.zip")
echo "$out/$name.zip"

# The Linux bundle.
name=norvik-$version-linux-x86_64
dir=$work/$name
mkdir -p "$dir/reference"
for plugin in "${plugins[@]}"; do cp "$linux/bin/$plugin.so" "$dir/"; done
for program in "${programs[@]}"; do cp "$linux/bin/$program" "$dir/"; done
strip --strip-unneeded "$dir"/*.so "${programs[@]/#/$dir/}"
cp "$source"/docs/reference/*.md "$dir/reference/"
cp "$source/dialkeep/README.md" "$dir/dialkeep.md"
cp "$source/package/INSTALL-linux.txt" "$dir/INSTALL.txt"
write_checksums "$dir"
tar -C "$work" --sort=name --mtime="@$epoch" --owner=0 --group=0 --numeric-owner -cf - "$name" |
  gzip -n >"$out/$name.tar.gz"
echo "$out/$name.tar.gz"
