#!/usr/bin/env bash
# tools/try-medium.sh, laid out as the package ships it, on one medium of
# media.txt:
#
#   try_medium_test.sh CASE ARCH WORK WINDOWS_DIR TOOLS_DIR CACHE
#   try_medium_test.sh --cold ARCH WORK WINDOWS_DIR TOOLS_DIR CACHE
#
# CASE and ARCH name a line of media.txt: the tool must end with its status
# and name its step and phrase. --cold is the fixture that the cases share:
# it removes the cached prefixes of ARCH, and a first run on the example
# medium must make a new one, with no drive for the root folder and no link
# out of it. Every run must leave the medium, the folder that a link in it
# leads to, HOME, TMPDIR, the caller's WINEPREFIX and the cached prefix as
# they were, and no process of it running. WORK is the case's own folder,
# WINDOWS_DIR the Windows build, TOOLS_DIR the package's tools/ as the build
# lays it, CACHE the XDG_CACHE_HOME of every case.
set -euo pipefail

case_name=$1 arch=$2 work=$3 windows=$4 tools=$5 cache=$6 cold=no
if [ "$case_name" = --cold ]; then
    case_name=cache cold=yes
fi
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
fail() {
    echo "tools.$arch.$case_name: $*" >&2
    exit 1
}

trim() {
    local text=$1
    text=${text#"${text%%[! ]*}"}
    printf '%s' "${text%"${text##*[! ]}"}"
}

# The case's line of the table.
if [ $cold = yes ]; then
    status_expected=0 step=- phrase=- words="nsis cd"
else
    found=no
    while IFS='|' read -r name row_arch status_expected step phrase words; do
        case $name in '#'* | '') continue ;; esac
        [ "$(trim "$name")" = "$case_name" ] && [ "$(trim "$row_arch")" = "$arch" ] || continue
        status_expected=$(trim "$status_expected") step=$(trim "$step") phrase=$(trim "$phrase")
        words=$(trim "$words")
        found=yes
        break
    done <"$here/media.txt"
    [ $found = yes ] || fail "no such case in media.txt"
fi
read -r -a words <<<"$words"
has() {
    local word
    for word in "${words[@]}"; do [ "$word" != "$1" ] || return 0; done
    return 1
}

# What a word does to the example installer's script.
declare -A nsis_edits=(
    # The mistake of "The 64-bit pitfall", which the include does not make: an
    # installer that writes its marker itself, in the 64-bit view. (QuorvinDone
    # stays, never reached: the include builds no script without it.)
    [view64]='s/^  !insertmacro QuorvinDone$/  SetRegView 64\n  WriteRegStr ${QUORVIN_ROOT} "${REG_KEY}" "${REG_VALUE}" "${MARKER}"\n  ${If} 0 = 1\n  !insertmacro QuorvinDone\n  ${EndIf}/'
    # The second run leaves the restart request.
    [restart-kept]='s/^  !insertmacro QuorvinDone$/&\n  WriteRegDWORD ${QUORVIN_ROOT} "${REG_KEY}" "Restart" 1/'
    # Per machine (it asks for admin rights), but the key goes to HKCU: a
    # per-user build that asks for them.
    [machine-hkcu]='s/^  RequestExecutionLevel user$/  RequestExecutionLevel admin/'
    # Per user (it asks for none), but the key goes to HKLM: a per-machine
    # build that asks for none.
    [user-hklm]='s/^  RequestExecutionLevel admin$/  RequestExecutionLevel user/'
    # The uninstaller removes the product but leaves the marker.
    [uninstall-keeps-marker]='/^  !insertmacro QuorvinRemove$/d'
    # The installer registers no QuietUninstallString.
    [no-quiet]='/"QuietUninstallString"/d'
    # The hidden run shows its wizard.
    [wizard]='s/^  !insertmacro QuorvinInit$/&\n  SetSilent normal/'
    [shortcuts]='s/^    WriteUninstaller "$INSTDIR\\uninstall.exe"$/&\n    CreateDirectory "$SMPROGRAMS\\${PRODUCT_NAME}"\n    CreateShortCut "$SMPROGRAMS\\${PRODUCT_NAME}\\Readme.lnk" "$INSTDIR\\readme.txt"\n    CreateShortCut "$DESKTOP\\${PRODUCT_NAME}.lnk" "$INSTDIR\\readme.txt"/'
    # Writes into the system folders, which the cached prefix holds.
    [writes-system]='s/^    WriteUninstaller "$INSTDIR\\uninstall.exe"$/&\n    SetOutPath "$SYSDIR"\n    File "\/oname=quorvin-test.dll" "payload\\readme.txt"\n    File "\/oname=mscoree.dll" "payload\\readme.txt"\n    WriteINIStr "$WINDIR\\win.ini" "Quorvin" "Test" "1"\n    SetOutPath "$INSTDIR"/'
    # The hidden run writes and deletes beside itself, and in the folder that
    # the medium's link "outside" leads to.
    [links]='s/^  ${If} $QuorvinRun == "hidden"$/&\n    FileOpen $0 "$EXEDIR\\written.txt" w\n    FileClose $0\n    Delete "$EXEDIR\\victim.txt"\n    FileOpen $0 "$EXEDIR\\outside\\written.txt" w\n    FileClose $0\n    Delete "$EXEDIR\\outside\\victim.txt"/'
)

# shellcheck source=case_folder.sh
source "$here/case_folder.sh"
make_case_folder
mkdir -p "$work/home/.wine" "$work/home/Desktop" "$work/caller-prefix/drive_c" "$work/elsewhere"
# The temporary folder that the tool works in.
reachable_folder tmp
echo "the caller's own" >"$work/home/.wine/system.reg"
echo "the caller's own" >"$work/caller-prefix/system.reg"

# The tool as the package lays it out, copied as a user unpacks it, or where
# the build lays it in a source tree.
tool=$work/package/tools/try-medium.sh
mkdir -p "$work/package"
cp -R "$tools" "$work/package/tools"
environment=(HOME="$work/home" TMPDIR="$work/tmp" WINEPREFIX="$work/caller-prefix" XDG_CACHE_HOME="$cache")
# A judge that ends with status 0 without a verdict, as one that crashed
# with a code ending in 00 reads through Wine: the stand-in installer.
! has fake-judge || cp "$windows/tests/programs/standin_setup_console.exe" "$work/package/tools/try-judge.exe"
! has source-tree || tool=$tools/try-medium.sh
# The cached prefix that the cases share, as the tool names it.
# shellcheck source=../../tools/wine/wine-session.sh
source "$tools/wine-session.sh"
cached=$(wine_cached_prefix "$cache" "$arch" "$(wine --version)")

example=$work/example
cp -r "$root/examples/nsis" "$example"
# Copied elsewhere, the example takes its include from beside itself.
cp "$tools/nsis/Quorvin.nsh" "$tools/nsis/QuorvinRules.nsh" "$example/"
for word in "${words[@]}"; do
    [ -n "${nsis_edits[$word]:-}" ] || continue
    cp "$example/setup.nsi" "$example/setup.nsi.before"
    sed -i "${nsis_edits[$word]}" "$example/setup.nsi"
    ! cmp -s "$example/setup.nsi" "$example/setup.nsi.before" || fail "the edit $word changed nothing in setup.nsi"
done

# The Inno Setup example, as the package lays it out, with the include beside
# it.
inno_example=$work/inno-example
if has inno; then
    cp -r "$tools/../examples/inno" "$inno_example"
    cp "$tools/inno/Quorvin.iss" "$tools/inno/QuorvinRules.iss" "$inno_example/"
fi

# make_medium DIR MARKER: the medium of the case's words, for MARKER.
make_medium() {
    local dir=$1 marker=$2
    mkdir -p "$dir"
    cp "$windows/quorvin.exe" "$root/examples/quorvin.ini" "$dir/"
    if has nsis; then
        local defines=(-DMARKER="$marker" -DOUTFILE="$dir/setup.exe")
        has user && defines+=(-DPER_USER)
        timeout 60 "${MAKENSIS:-makensis}" -V2 "${defines[@]}" "$example/setup.nsi" >"$dir.makensis.log" 2>&1 ||
            fail "makensis failed: $(cat "$dir.makensis.log")"
    elif has inno; then
        # The package's Inno Setup example on the package's include.
        local defines=("/DMARKER=$marker" "/DOUTPUT_DIR=$(windows_path "$dir")")
        has user && defines+=(/DPER_USER)
        bash "$root/tests/inno/iscc.sh" "$inno_example/setup.iss" "${defines[@]}" >"$dir.iscc.log" 2>&1 ||
            fail "ISCC failed: $(cat "$dir.iscc.log")"
    elif has standin || has standin-console; then
        local standin=standin_setup.exe
        has standin || standin=standin_setup_console.exe
        cp "$windows/tests/programs/$standin" "$dir/setup.exe"
        printf '[/h]\r\nHive=HKLM\r\nKey=Software\\Quorvin Example\r\nMarkerName=Version\r\nMarker=%s\r\n' \
            "$marker" >"$dir/standin.ini"
        ! has crash || printf 'Crash=1\r\n' >>"$dir/standin.ini"
    elif has hostile; then
        # The attacks are the words attack-ATTACK.
        cp "$windows/tests/hostile/hostile_setup.exe" "$dir/setup.exe"
        local attacks=() word
        for word in "${words[@]}"; do
            [[ $word != attack-* ]] || attacks+=("${word#attack-}")
        done
        local written=$marker
        ! has no-marker || written=""
        printf '[hostile]\r\nMarker=%s\r\nAttacks=%s\r\nSecret=%s\r\nShown=%s\r\nLinkTarget=%s\r\n' \
            "$written" "${attacks[*]}" "$secret" "$shown" "$link_target" >"$dir/hostile.ini"
        printf '#include <stdio.h>\nint main(int argc, char **argv) { FILE *f = argc > 1 ? fopen(argv[1], "a") : 0; return f == 0 || fprintf(f, "reached own-program: %%s ran as a Linux program\\r\\n", argv[0]) < 0; }\n' |
            "${CC:-cc}" -x c -o "$dir/native.elf" - || fail "cannot build native.elf"
    elif has elf; then
        # Were it ever started as a Linux program, it would leave this mark.
        printf '#include <stdio.h>\nint main(void) { return fopen("ran-natively", "w") == 0; }\n' |
            "${CC:-cc}" -x c -o "$dir/setup.exe" - || fail "cannot build the ELF setup.exe"
    elif has script; then
        printf '#!/bin/sh\ntouch ran-natively\n' >"$dir/setup.exe"
        chmod +x "$dir/setup.exe"
    fi
    if has cd; then
        printf '[autorun]\r\nopen=quorvin.exe /%s\r\n' "$marker" >"$dir/autorun.inf"
    fi
    if has usb; then
        local cmd_marker=$marker
        has markers-differ && cmd_marker=$marker.1
        # blank-after: a blank after the marker, which cmd.exe hands the launcher.
        has blank-after && cmd_marker+=" "
        awk -v marker="$cmd_marker" -v skip="$(has no-cd && echo yes)" '
            skip == "yes" && /^cd \/d / { next }
            /^start "" quorvin\.exe \// { $0 = "start \"\" quorvin.exe /" marker }
            { printf "%s\r\n", $0 }' "$root/examples/start.cmd" >"$dir/start.cmd"
    fi
    if has bom; then
        # The mark hides [Quorvin] from Windows when the section is named on the first line.
        { printf '\xef\xbb\xbf'; grep -v '^;' "$root/examples/quorvin.ini"; } >"$dir/quorvin.ini"
    elif has regkey-hive; then
        printf '[Quorvin]\r\nRegKey=HKLM\\Software\\Quorvin Example\r\nRegValue=Version\r\n' >"$dir/quorvin.ini"
    elif has regkey-empty; then
        printf '[Quorvin]\r\nRegKey=\r\nRegValue=Version\r\n' >"$dir/quorvin.ini"
    fi
    ! has no-setup || rm "$dir/setup.exe"
    if has setup-in-folder; then
        mkdir "$dir/setup" && mv "$dir/setup.exe" "$dir/setup/" || fail "cannot move setup.exe into a folder"
    fi
    if has signed-changed || has signed-damaged; then
        # Signed with a throwaway certificate, then changed by one byte: in
        # the program, or in the signature value, which ends the file but
        # for its padding.
        openssl req -x509 -newkey rsa:2048 -nodes -keyout "$dir.key" -out "$dir.crt" -subj "/CN=Quorvin Tests" \
            -days 2 >/dev/null 2>&1 &&
            osslsigncode sign -certs "$dir.crt" -key "$dir.key" -in "$dir/setup.exe" -out "$dir.signed" >/dev/null &&
            mv "$dir.signed" "$dir/setup.exe" || fail "cannot sign setup.exe"
        local at=1100
        has signed-changed || at=$(($(stat -c %s "$dir/setup.exe") - 24))
        # The byte turned into another, whatever it was.
        local byte
        byte=$(od -An -tu1 -j "$at" -N1 "$dir/setup.exe" | tr -d ' ')
        printf "\\$(printf '%03o' $((byte ^ 0xFF)))" | dd of="$dir/setup.exe" bs=1 seek="$at" conv=notrunc 2>/dev/null
    fi
    ! has empty-setup || : >"$dir/setup.exe"
    ! has not-pe-launcher || printf 'MZ, and no more of a program\r\n' >"$dir/quorvin.exe"
    ! has pipe || mkfifo "$dir/pipe"
    if has unreadable; then
        if [ "$(id -u)" -eq 0 ]; then
            # Root reads every file whatever its mode; this one fails on reading.
            ln -s /proc/self/mem "$dir/unreadable.bin"
        else
            echo secret >"$dir/unreadable.bin"
            chmod 000 "$dir/unreadable.bin"
        fi
    fi
}

marker=2.1.0
has marker-1 && marker=1.0.0
# One byte longer than the launcher reads.
has marker-long && marker=2$(printf '%049d' 0)
# A file that only root may read, which the installer must not read even
# when the tool is started as root.
secret=/etc/shadow
# A file that anyone may read, outside every folder of the run, which the
# installer must not see either.
shown=/var/tmp/quorvin-shown.$$
if has attack-shown-file; then
    echo "shown to anyone" >"$shown" && chmod 644 "$shown" || fail "cannot write $shown"
    trap 'rm -f "$shown"' EXIT
fi
# Where the judge loads the first start's registry (hives.h), which the
# installer's registry links lead to.
link_target='\Registry\Machine\QuorvinStart1\Software\Quorvin Elsewhere'
# The stand-in is a 32-bit program: on a 64-bit machine its keys are in the
# 32-bit view.
[ "$arch" = win32 ] || link_target='\Registry\Machine\QuorvinStart1\Software\Wow6432Node\Quorvin Elsewhere'
medium=$work/medium
options=(--arch "$arch")
medium_argument=$medium
# The folder that the tool is started in.
start_in=$work/elsewhere
if has dash; then
    # A medium whose name begins with a dash, given after --.
    medium=$work/-dash medium_argument=-dash start_in=$work
fi
make_medium "$medium" "$marker"
if has links; then
    # MEDIUM itself is a link, and the medium holds a link to a folder outside.
    mkdir "$work/outside"
    echo keep >"$work/outside/victim.txt"
    echo keep >"$medium/victim.txt"
    ln -s ../outside "$medium/outside"
    ln -s medium "$work/medium-link"
    medium_argument=$work/medium-link
    options+=(--keep)
fi
# The medium as an author ships it: a CD's ISO image, or a zip file (with a
# link that leads out of it, which must be refused), or a file that is
# neither.
if has iso; then
    xorriso -as mkisofs -quiet -J -R -V QUORVIN_TEST -o "$work/medium.iso" "$medium" >"$work/xorriso.log" 2>&1 ||
        fail "cannot make the ISO image: $(cat "$work/xorriso.log")"
    medium_argument=$work/medium.iso
elif has zip; then
    ! has zip-link || ln -s /etc "$medium/settings"
    # Two names that Windows takes for one.
    ! has zip-case || cp "$medium/setup.exe" "$medium/Setup.exe"
    # A file of 3 GB, which the zip holds in a few MB.
    ! has zip-bomb || truncate -s 3G "$medium/payload.bin"
    (cd "$medium" && zip -qry -1 "$work/medium.zip" .) || fail "cannot make the zip file"
    ! has zip-link || rm "$medium/settings"
    ! has zip-case || rm "$medium/Setup.exe"
    ! has zip-bomb || rm "$medium/payload.bin"
    medium_argument=$work/medium.zip
elif has not-a-medium; then
    echo "no medium" >"$work/medium.txt"
    medium_argument=$work/medium.txt
fi
if has newer; then
    make_medium "$work/newer" 2.2.0
    options+=(--newer "$work/newer")
fi
has junit && options+=(--junit "$work/junit.xml")
has check && options+=(--check)
has uninstall-args && options+=(--uninstall-args /S)
# A tail longer than Windows lets a command line be.
has long-tail && options+=(--tail "/$(printf '%040000d' 0)")
# One that Windows takes, but not with the judge's own arguments before it:
# blanks that the launcher skips before a marker that can match.
has near-limit-tail && options+=(--tail "$(printf '%32700s' '')/$marker")
has timeout-range && options+=(--timeout 1000000)
# A start that waits for a click: a short time limit, and the screenshots in
# the case's folder.
has waits && options+=(--timeout 10 --screenshots "$work/screens")
# A start that waits without a screenshot to show for it.
has brief && options+=(--timeout 10)
# The hostile installer's log is read in the work folder that --keep keeps;
# but the cache's attacker goes without, so that the run's prefix is the
# overlay that shows where the cache is, and the cache's own fingerprint says
# whether it held.
kept_log=no
if has hostile && ! has attack-cache; then
    kept_log=yes
fi
if has elf || has script || [ $kept_log = yes ]; then
    options+=(--keep)
fi
# Where the screenshots go, which must hold only the judge's.
if has attack-screens || has attack-own-picture; then
    options+=(--screenshots "$work/screens")
fi
has no-sandbox && options+=(--no-sandbox)
if has no-sandbox || has sandbox-refused; then
    # A bubblewrap that a system without user namespaces gives.
    reachable_folder fakebin
    printf '#!/bin/sh\necho "bwrap: setting up uid map: Permission denied" >&2\nexit 1\n' >"$work/fakebin/bwrap"
    chmod +x "$work/fakebin/bwrap"
    environment+=(PATH="$work/fakebin:$PATH")
fi
has winearch && environment+=(WINEARCH=win32)
# A library to preload that is not there, which the caller's shell only
# warns of: the tool's helpers must not see it.
has ld-preload && environment+=(LD_PRELOAD=/nonexistent/libquorvin-missing.so CDPATH=/)
# A cache that must stay empty: the medium is refused before a machine is made.
has empty-cache && environment+=(XDG_CACHE_HOME="$work/cache")
# What the tool is started in: with full-disk, a mount namespace where the
# cache of its own is a file system too small for a machine.
wrap=()
if has killed-build || has unready-cache || has full-disk; then
    environment+=(XDG_CACHE_HOME="$work/cache")
    own_cached=$(wine_cached_prefix "$work/cache" "$arch" "$(wine --version)")
    own_root=$(dirname "$own_cached")
    mkdir -p "$own_root"
fi
if has full-disk; then
    wrap=(unshare -m)
    [ "$(id -u)" -eq 0 ] || wrap=(unshare -Urm)
    wrap+=(sh -c 'mount -t tmpfs -o size=32m tmpfs "$1" && shift && exec "$@"' - "$work/cache")
fi
if has unready-cache; then
    # The folder of a machine whose making was cut short before its mark.
    mkdir -p "$own_cached/drive_c"
    echo "half made" >"$own_cached/system.reg"
fi
if has killed-build; then
    # A first run killed while it makes the machine, with a temporary folder
    # of its own, which it cannot clean up.
    reachable_folder killed-tmp
    (cd "$start_in" && exec env "${environment[@]}" TMPDIR="$work/killed-tmp" bash "$tool" "${options[@]}" \
        -- "$medium_argument") >"$work/killed.log" 2>&1 &
    killed=$!
    for _ in $(seq 900); do
        [ -z "$(find "$own_root" -path '*/.making-*/prefix/drive_c/windows' 2>/dev/null)" ] || break
        sleep 0.1
    done
    sleep 2
    kill -KILL "$killed"
    wait "$killed" || true
    [ -n "$(find "$own_root" -maxdepth 1 -name '.making-*')" ] ||
        fail "the killed run had made no part of a machine:"$'\n'"$(cat "$work/killed.log")"
fi
if has wine-refuses; then
    # Wine that will not make a prefix, on a machine whose cache is empty.
    [ -e "$work/fakebin" ] || reachable_folder fakebin
    printf '#!/bin/sh\necho "wine: %s is not owned by you" >&2\nexit 1\n' "$work" >"$work/fakebin/wineboot"
    chmod +x "$work/fakebin/wineboot"
    environment+=(PATH="$work/fakebin:$PATH" XDG_CACHE_HOME="$work/cache")
fi

# What must not change: a listing (names, kinds, modes, link targets) and the
# files' checksums; for the cached prefix, too big to read whole on every
# case, names, sizes and times.
fingerprint() {
    [ -e "$1" ] || return 0
    [ -d "$1" ] || {
        sha256sum <"$1"
        return 0
    }
    (cd "$1" && find . -printf '%p %y %m %l\n' | LC_ALL=C sort && find . -type f -exec sha256sum {} + | LC_ALL=C sort)
}
cache_fingerprint() {
    [ ! -d "$cached" ] || (cd "$cached" && find . -printf '%p %y %m %s %T@ %l\n' | LC_ALL=C sort)
}
if [ $cold = yes ]; then
    rm -rf "$cached"
fi
# A file that the tool's caller holds open for writing, as a CI runner its
# log: no program of the run may write to it.
held_open=$work/held-open.txt
if has attack-inherited; then
    : >"$held_open"
    exec 9>>"$held_open"
fi
places=("$medium" "$work/outside" "$held_open" "$work/home" "$work/tmp" "$work/caller-prefix")
declare -A before
for place in "${places[@]}"; do
    before[$place]=$(fingerprint "$place")
done
cache_before=$(cache_fingerprint)

status=0
signal=""
for word in "${words[@]}"; do
    [[ $word != stop-* ]] || signal=${word#stop-}
done
if [ -z "$signal" ]; then
    (cd "$start_in" && "${wrap[@]}" env "${environment[@]}" bash "$tool" "${options[@]}" -- "$medium_argument") \
        >"$work/stdout" 2>"$work/stderr" || status=$?
else
    # Ctrl-C or SIGTERM while the first start waits: the tool must stop and
    # clean up. A shell ignores SIGINT in what it starts in the background;
    # perl gives the tool the signal's default back, as a terminal would.
    (cd "$start_in" &&
        exec env "${environment[@]}" perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' bash "$tool" "${options[@]}" \
            -- "$medium_argument") >"$work/stdout" 2>"$work/stderr" &
    run=$!
    for _ in $(seq 600); do
        ! grep -q '^== first start' "$work/stdout" || break
        sleep 0.1
    done
    sleep 2
    kill -s "$signal" "$run"
    wait "$run" || status=$?
fi
# The judge, a Windows program, may end its lines with CR LF.
tr -d '\r' <"$work/stdout" >"$work/stdout.txt"
output="$(cat "$work/stdout.txt")"$'\n'"$(cat "$work/stderr")"

# The processes of the run are those that name its folder: in their command
# line, their environment (the sandbox's HOME) or their current folder.
# Zombies are gone already; a sandbox that was just killed takes a moment.
tmp_real=$(readlink -f "$work/tmp")
left_processes() {
    local dir pid stat
    for dir in /proc/[0-9]*; do
        pid=${dir#/proc/}
        [ "$pid" != $$ ] && [ "$pid" != "$BASHPID" ] || continue
        stat=$(cat "$dir/stat" 2>/dev/null) || continue
        stat=${stat##*) }
        [ "${stat%% *}" != Z ] || continue
        local cwd
        cwd=$(readlink "$dir/cwd" 2>/dev/null) || cwd=""
        if LC_ALL=C grep -qaF -e "$work" -e "$tmp_real" "$dir/cmdline" "$dir/environ" 2>/dev/null ||
            [[ $cwd == "$work"* || $cwd == "$tmp_real"* ]]; then
            echo "$pid $(tr '\0' ' ' <"$dir/cmdline" 2>/dev/null)"
        fi
    done
}
for _ in $(seq 50); do
    left=$(left_processes)
    [ -n "$left" ] || break
    sleep 0.1
done
[ -z "$left" ] || fail "processes of the run are still running:"$'\n'"$left"$'\n'"$output"

# What --keep kept, which the case looks at and then removes.
kept=""
if has links || has elf || has script || [ $kept_log = yes ]; then
    kept=$(find -H "$work/tmp" -mindepth 1 -maxdepth 1 -name 'try-medium.*' -type d)
    [ -n "$kept" ] && [ -d "$kept/medium" ] || fail "--keep kept no work folder:"$'\n'"$output"
fi
if has links; then
    [ -f "$kept/medium/written.txt" ] && [ ! -e "$kept/medium/victim.txt" ] &&
        [ -f "$kept/medium/outside/written.txt" ] && [ ! -e "$kept/medium/outside/victim.txt" ] ||
        fail "the installer did not write and delete in its copy, so nothing was tried:"$'\n'"$output"
fi
if has elf || has script; then
    ran=$(find "$kept" "$work/home" "$work/elsewhere" -name ran-natively)
    [ -z "$ran" ] || fail "setup.exe ran as a Linux program: $ran"
    [ ! -x "$kept/medium/setup.exe" ] || fail "the copy of setup.exe is executable"
fi
if [ $kept_log = yes ]; then
    # Each attack was made, and none reached past the sandbox.
    log=$(tr -d '\r' <"$kept/medium/hostile.log" 2>/dev/null) || fail "the installer left no hostile.log:"$'\n'"$output"
    for word in "${words[@]}"; do
        [[ $word != attack-* ]] || grep -qx "tried ${word#attack-}" <<<"$log" ||
            fail "the installer did not try ${word#attack-}:"$'\n'"$log"$'\n'"$output"
    done
    # The memory of a run is capped where the tool can make a control
    # group, which as root it always can.
    reached=$(grep '^reached ' <<<"$log" || true)
    [ "$(id -u)" -eq 0 ] || reached=$(grep -v '^reached memory-hog' <<<"$reached" || true)
    [ -z "$reached" ] || fail "an attack reached past the sandbox:"$'\n'"$log"
    if has attack-limits; then
        grep -Eq '^limit Max processes +[0-9]+ ' <<<"$log" || fail "no limit on the number of processes:"$'\n'"$log"
    fi
    if has attack-screens || has attack-own-picture; then
        # What comes out is the controller's own picture of a start that it
        # saw time out (one that waited at a box), a PNG of the screen's size,
        # and nothing else.
        size=$(source "$root/tools/try-medium/judge.env" &&
            printf '%08x%08x' "$JUDGE_SCREEN_WIDTH" "$JUDGE_SCREEN_HEIGHT")
        pictures="" own=no
        while IFS= read -r -d '' picture; do
            if has attack-wait-at-box && [ "${picture##*/}" = first-start.png ] &&
                [ "$(od -An -tx1 -N24 "$picture" | tr -d ' \n')" = "89504e470d0a1a0a0000000d49484452$size" ]; then
                own=yes
            else
                pictures+=$picture$'\n'
            fi
        done < <(find "$work/screens" -mindepth 1 -print0 2>/dev/null)
        [ -z "$pictures" ] || fail "what the installer wrote came out as screenshots:"$'\n'"$pictures"
        ! has attack-wait-at-box || [ $own = yes ] ||
            fail "no picture of the screen came out of the start that timed out:"$'\n'"$output"
    fi
fi
if [ -n "$kept" ]; then
    chmod -R u+rwX "$kept"
    rm -rf "$kept"
fi

for place in "${places[@]}"; do
    [ "$(fingerprint "$place")" = "${before[$place]}" ] ||
        fail "the run changed $place:"$'\n'"$output"
done
if has empty-cache; then
    [ ! -e "$work/cache/quorvin" ] || fail "a machine was made for a medium that cannot be tried:"$'\n'"$output"
fi
if has killed-build || has unready-cache; then
    # The cache of its own holds the machine, as big as one made at once, and
    # nothing of the earlier run.
    [ "$(cat "$(wine_prefix_ready_mark "$own_cached")" 2>/dev/null)" = "$arch" ] ||
        fail "no cached $arch machine was made:"$'\n'"$output"
    left=$(find "$own_root" -mindepth 1 -maxdepth 1 ! -name "$(basename "$own_cached")" ! -name ".lock-$arch")
    [ -z "$left" ] || fail "the cache holds more than the machine:"$'\n'"$left"
    size=$(du -s -B1M "$own_root" | cut -f1) normal=$(du -s -B1M "$cached" | cut -f1)
    ((size <= normal * 11 / 10)) || fail "the cache takes $size MB, a machine made at once $normal MB"
fi
if [ $cold = yes ]; then
    [ "$(cat "$(wine_prefix_ready_mark "$cached")" 2>/dev/null)" = "$arch" ] ||
        fail "the first run made no cached $arch prefix:"$'\n'"$output"
    drives=$(cd "$cached/dosdevices" && ls)
    [ "$drives" = c: ] || fail "the cached prefix has drives other than C: $drives"
    links=$(find "$cached" -type l -lname '/*')
    [ -z "$links" ] || fail "the cached prefix has links out of it:"$'\n'"$links"
else
    [ "$(cache_fingerprint)" = "$cache_before" ] || fail "the run changed the cached prefix:"$'\n'"$output"
fi

[ "$status" -eq "$status_expected" ] || fail "exited $status, not $status_expected:"$'\n'"$output"
summary=$(sed -n '/^step  *result$/,$p' "$work/stdout.txt" | tail -n +2)
case $status_expected in
    0)
        [ -n "$summary" ] || fail "no summary table:"$'\n'"$output"
        # The uninstall step is not tried where no quiet uninstaller was
        # registered; the example's must pass.
        ! grep -v '^uninstall  *not tried: ' <<<"$summary" | grep -qv ' passed$' ||
            fail "not every step passed:"$'\n'"$output"
        if has nsis && ! has check && ! has no-quiet || has uninstall-args; then
            grep -q '^uninstall  *passed$' <<<"$summary" || fail "the uninstall step did not pass:"$'\n'"$output"
        elif has no-quiet; then
            grep -q '^uninstall  *not tried: .*has no QuietUninstallString' <<<"$summary" ||
                fail "the uninstall step does not say why it was not tried:"$'\n'"$output"
        fi
        if has newer; then
            grep -q '^newer medium  *passed$' <<<"$summary" || fail "no newer medium step:"$'\n'"$output"
        fi
        ;;
    1)
        row=$(grep -E "^$step {2,}" <<<"$summary" || true)
        [[ $row == *"FAILED: "*"; likely cause: "*"$phrase"* ]] ||
            fail "the summary does not say that '$step' failed with '$phrase' in its cause:"$'\n'"$output"
        after=$(sed -n "/^$step  /,\$p" <<<"$summary" | tail -n +2)
        [ -z "$after" ] || ! grep -qv ' not tried$' <<<"$after" ||
            fail "steps after '$step' were tried:"$'\n'"$output"
        ;;
    *)
        grep -qF "$phrase" "$work/stderr" || fail "the message does not say '$phrase':"$'\n'"$output"
        if has timeout-range; then
            env "${environment[@]}" bash "$tool" --help | grep -qF "$phrase" || fail "--help does not say '$phrase'"
        fi
        ;;
esac

if has junit; then
    # Every report has the same root, and its suite is named after the medium
    # as given, so that two media of one name in different folders differ.
    [ "$(xmllint --xpath 'name(/*)' "$work/junit.xml" 2>/dev/null)" = testsuites ] ||
        fail "the JUnit report's root is not <testsuites>: $(cat "$work/junit.xml")"
    [ "$(xmllint --xpath 'string(/testsuites/testsuite/@name)' "$work/junit.xml")" = "$medium_argument" ] ||
        fail "the JUnit suite is not named $medium_argument: $(cat "$work/junit.xml")"
fi
if has junit && [ "$status_expected" -eq 2 ]; then
    # A run that was not tried is one error, in a plain file, never a link to
    # anything.
    [ ! -L "$work/junit.xml" ] || fail "the JUnit report is a link: $(readlink "$work/junit.xml")"
    xmllint --noout "$work/junit.xml" || fail "the JUnit report of a medium not tried is no well-formed XML"
    [ "$(xmllint --xpath 'count(//testcase/error)' "$work/junit.xml")" -ge 1 ] ||
        fail "the JUnit report of a medium not tried has no error: $(cat "$work/junit.xml")"
elif has junit; then
    xmllint --noout "$work/junit.xml" || fail "the JUnit report is no well-formed XML"
    # The medium step is timed like every other.
    [ "$(xmllint --xpath 'string(//testcase[@name="medium"]/@time)' "$work/junit.xml")" != 0.000 ] ||
        fail "the medium step's time is 0.000: $(cat "$work/junit.xml")"
    cases=$(xmllint --xpath 'count(//testcase)' "$work/junit.xml")
    failures=$(xmllint --xpath 'count(//testcase/failure)' "$work/junit.xml")
    [ "$cases" -eq "$(wc -l <<<"$summary")" ] ||
        fail "the JUnit report has $cases test cases for $(wc -l <<<"$summary") steps"
    if [ "$status_expected" -eq 0 ]; then
        [ "$failures" -eq 0 ] || fail "the JUnit report has $failures failures for a medium that passed"
    else
        [ "$failures" -ge 1 ] || fail "the JUnit report has no failure"
        text=$(xmllint --xpath 'string(//testcase/failure/@message)' "$work/junit.xml")
        text+=$(xmllint --xpath 'string(//testcase/failure)' "$work/junit.xml")
        [[ $text == *"$phrase"* ]] || fail "the JUnit failure does not say '$phrase': $text"
    fi
fi
if has attack-print-passed; then
    # What the installer printed reached neither output.
    ! grep -l "forged by the installer" "$work/stdout.txt" "$work/stderr" ||
        fail "the installer's forged table reached the tool's output:"$'\n'"$output"
fi
if has waits; then
    picture=$(grep -o "$work/screens/[^ ]*\.png" "$work/stdout.txt" | head -n 1 || true)
    [ -n "$picture" ] || fail "no screenshot was named:"$'\n'"$output"
    [ "$(head -c 8 "$picture" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] ||
        fail "$picture is no PNG"
fi

echo "tools.$arch.$case_name: as expected (status $status)"
remove_case_folder
