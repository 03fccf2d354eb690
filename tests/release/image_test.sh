#!/usr/bin/env bash
# Reads a built program back and checks what it promises to the loader:
# PE32 for subsystem version 4.0, DEP and ASLR with relocations, no timestamp,
# imports from KERNEL32 and ADVAPI32 only, and its manifest and version
# resource. quorvin.exe is a GUI program; quorvin-check.exe is a console
# program, and must not even name the call that starts the installer.
# Usage: image_test.sh EXE PROJECT_VERSION [gui|console]
set -euo pipefail

exe=$1 version=$2 kind=${3:-gui}
name=$(basename "$exe")
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$(i686-w64-mingw32-objdump -p "$exe")
sections=$(i686-w64-mingw32-objdump -h "$exe")
field() { awk -v name="$1" '$1 == name { print $2 }' <<<"$headers"; }

grep -q 'file format pei-i386' <<<"$headers" || fail "not a PE32 image"
[ "$(field Magic)" = 010b ] || fail "optional header magic $(field Magic), not PE32"
if [ "$kind" = console ]; then
    [ "$(field Subsystem)" = 00000003 ] || fail "subsystem $(field Subsystem), not the console"
    ! grep -qaiE 'ShellExecute|shell32' "$exe" || fail "$name names the shell, which starts programs"
else
    [ "$(field Subsystem)" = 00000002 ] || fail "subsystem $(field Subsystem), not Windows GUI"
fi
[ "$(field MajorSubsystemVersion).$(field MinorSubsystemVersion)" = 4.0 ] || fail "subsystem version not 4.0"
[ "$(field FileAlignment)" = 00000200 ] || fail "file alignment $(field FileAlignment), not 512"
grep -q 'Time/Date.*1970' <<<"$headers" || fail "the image carries a timestamp"

characteristics=$((16#$(field DllCharacteristics)))
(( characteristics & 0x100 )) || fail "not marked NX compatible"
(( characteristics & 0x40 )) || fail "not marked for dynamic base"
grep -q ' \.reloc ' <<<"$sections" || fail "no relocations, so ASLR cannot move the image"

# The address table's data directory entry, which tools and the loader's own
# protection of the table read.
iat=$(awk '$1 == "Entry" && $2 == "c" { print $3, $4 }' <<<"$headers")
[ -n "$iat" ] && [ "$iat" != "00000000 00000000" ] || fail "the import address table directory entry is empty"

imports=$(awk '/DLL Name:/ { print toupper($3) }' <<<"$headers" | sort | tr '\n' ' ')
[ "$imports" = "ADVAPI32.DLL KERNEL32.DLL " ] || fail "imports: $imports"

# The manifest is stored as UTF-8 text in the resource section.
manifest=$(mktemp)
trap 'rm -f "$manifest"' EXIT
i686-w64-mingw32-objcopy -O binary --only-section=.rsrc "$exe" "$manifest"
grep -q 'requestedExecutionLevel level="asInvoker"' "$manifest" || fail "manifest: no asInvoker"
for os in e2011457-1546-43c5-a5fe-008deee3d3f0 35138b9a-5d96-4fbd-8e2d-a2440225f93a \
          4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 1f676c76-80e1-4239-95bb-83d0f6d0da78 \
          8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
    grep -q "supportedOS Id=\"{$os}\"" "$manifest" || fail "manifest: no supportedOS $os"
done

resources=$(i686-w64-mingw32-windres -i "$exe" -O rc)
grep -q '^1 24 ' <<<"$resources" || fail "the manifest is not resource 24/1"
IFS=. read -r major minor patch <<<"$version"
grep -q "FILEVERSION $major, $minor, $patch, 0" <<<"$resources" || fail "file version is not $version"
grep -q "PRODUCTVERSION $major, $minor, $patch, 0" <<<"$resources" || fail "product version is not $version"
for value in '"ProductName", "Quorvin"' "\"OriginalFilename\", \"$name\"" \
             "\"FileVersion\", \"$version\"" "\"ProductVersion\", \"$version\"" '"FileDescription", "'; do
    grep -qF "VALUE $value" <<<"$resources" || fail "version resource lacks $value"
done

# Windows takes a 32-bit program without a manifest for an installer when its
# version strings hold one of these words, and asks for elevation.
if words=$(grep -ioE '^ *VALUE "[^"]*", "[^"]*(install|setup|update|patch)[^"]*"' <<<"$resources"); then
    fail "version resource holds an installer-detection word: $words"
fi

if [ $failures -ne 0 ]; then
    exit 1
fi
echo "$name: $(stat -c %s "$exe") bytes, imports $imports"
