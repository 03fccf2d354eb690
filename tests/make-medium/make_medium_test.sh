#!/usr/bin/env bash
# make-medium.sh as the package ships it, one case a run:
#
#   make_medium_test.sh CASE WORK ZIP WINDOWS_DIR CACHE WINEPREFIX
#
#   refusals  every line of refusals.txt: status 2, its phrase, nothing written
#   cd        a CD folder from versioned.nsi's installer, with a newer one
#   usb       a USB folder from the stand-in installer and the options, made
#             from the build's package/, with the longest key and marker that the
#             launcher reads and the key's default value
#   iso       an ISO image from the per-user installer, read back with
#             xorriso: its Joliet and Rock Ridge names, its label, its files
#   inno-machine, inno-user
#             the package's examples/inno/ compiled by ISCC per machine and
#             per user, laid with --key, --value and --marker as a CD folder
#             with a newer one and as an ISO image (per machine, the
#             consent prompt shows)
#   wix       the package's examples/wix/ built by wixl and makensis, as a CD
#             folder: its first start under Wine installs, the second runs
#             nothing, and setup.exe passes msiexec's status on, 3010 as 0
#
# Each medium's files are checked byte for byte, and the package's
# try-medium.sh must pass it (the ISO's through its files, taken out with
# xorriso). WORK is the case's own folder, ZIP the release package,
# WINDOWS_DIR the Windows build, CACHE the XDG_CACHE_HOME of try-medium.sh's
# cached prefixes, WINEPREFIX the prefix of the Wine suite, whose server the
# wix case uses.
set -euo pipefail

case_name=$1 work=$2 zip=$3 windows=$4 cache=$5 prefix=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
fail() {
    echo "make-medium.$case_name: $*" >&2
    exit 1
}

# shellcheck source=../tools/case_folder.sh
source "$root/tests/tools/case_folder.sh"
make_case_folder
mkdir -p "$work/home"
# The temporary folder that try-medium.sh works in.
reachable_folder tmp
package=$work/package
unzip -q "$zip" -d "$package"
tool=$package/tools/make-medium.sh

# repeat COUNT CHARACTER: CHARACTER, COUNT times.
repeat() { printf "%${1}s" "" | tr ' ' "$2"; }

# versioned_setup FILE [DEFINE...]: versioned.nsi's installer as FILE.
versioned_setup() {
    local file=$1
    shift
    timeout 60 "${MAKENSIS:-makensis}" -V2 "$@" -DOUTFILE="$file" "$here/versioned.nsi" >"$file.log" 2>&1 ||
        fail "makensis failed: $(cat "$file.log")"
}

# make_medium ARGUMENT...: make-medium.sh from the package, which must succeed.
make_medium() {
    bash "$tool" "$@" >"$work/make-medium.out" 2>&1 || fail "make-medium.sh $* failed: $(cat "$work/make-medium.out")"
}

# check_medium DIR KIND SETUP KEY VALUE MARKER LABEL [SOURCE NAME]...: DIR
# holds exactly the files of a KIND medium (cd or usb) for that installer and
# settings, and each SOURCE as NAME, all of them byte for byte.
check_medium() {
    local dir=$1 kind=$2 setup=$3 key=$4 value=$5 marker=$6 label=$7
    shift 7
    local expected=(quorvin.exe setup.exe quorvin.ini start.cmd) source name
    [ "$kind" = usb ] || expected+=(autorun.inf)
    cmp -s "$dir/quorvin.exe" "$package/quorvin.exe" || fail "$dir/quorvin.exe is not the package's"
    cmp -s "$dir/setup.exe" "$setup" || fail "$dir/setup.exe is not $setup"
    while [ $# -gt 0 ]; do
        source=$1 name=$2
        shift 2
        if [ -d "$source" ]; then
            diff -r "$source" "$dir/$name" >/dev/null || fail "$dir/$name is not $source"
            while IFS= read -r -d '' file; do expected+=("$name/$file"); done < <(cd "$source" && find . -type f -printf '%P\0')
        else
            cmp -s "$source" "$dir/$name" || fail "$dir/$name is not $source"
            expected+=("$name")
        fi
    done
    local listed wanted
    listed=$(cd "$dir" && find . -type f -printf '%P\n' | LC_ALL=C sort)
    wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
    [ "$listed" = "$wanted" ] || fail "$dir holds:"$'\n'"$listed"$'\n'"rather than:"$'\n'"$wanted"

    expect_bytes "$dir/quorvin.ini" "[Quorvin]"$'\r\n'"RegKey=$key"$'\r\n'"RegValue=$value"$'\r\n'
    expect_bytes "$dir/start.cmd" $'@echo off\r\ncd /d "%~dp0"\r\nstart "" quorvin.exe /'"$marker"$'\r\n'
    if [ "$kind" != usb ]; then
        local autorun="[autorun]"$'\r\n'"open=quorvin.exe /$marker"$'\r\n'
        [ -z "$label" ] || autorun+="label=$label"$'\r\n'
        expect_bytes "$dir/autorun.inf" "$autorun"
    fi
}

# expect_bytes FILE TEXT: FILE holds TEXT, no more and no less.
expect_bytes() {
    cmp -s "$1" <(printf '%s' "$2") ||
        fail "$1 holds:"$'\n'"$(od -c "$1")"$'\n'"rather than:"$'\n'"$(printf '%s' "$2" | od -c)"
}

# try_medium MEDIUM [OPTION...]: the package's try-medium.sh passes MEDIUM.
try_medium() {
    local status=0 output
    (cd "$work/tmp" && env HOME="$work/home" TMPDIR="$work/tmp" XDG_CACHE_HOME="$cache" \
        bash "$package/tools/try-medium.sh" "${@:2}" "$1") >"$work/try-medium.out" 2>&1 || status=$?
    output=$(tr -d '\r' <"$work/try-medium.out")
    [ $status -eq 0 ] || fail "try-medium.sh exited $status on $1:"$'\n'"$output"
    local summary
    summary=$(sed -n '/^step  *result$/,$p' <<<"$output" | tail -n +2)
    # An installer that registers no quiet uninstaller has its uninstall
    # step not tried, which passes the run.
    [ -n "$summary" ] && ! grep -v '^uninstall  *not tried: ' <<<"$summary" | grep -qv ' passed$' ||
        fail "try-medium.sh did not pass every step of $1:"$'\n'"$output"
}

# The three settings of versioned.nsi's installer, as its version
# information records them.
key='Software\Quorvin Medium Test' value=Version marker=2.1.0

case $case_name in
refusals)
    out=$work/out extras=$work/extras
    mkdir -p "$out/sums" "$out/not-a-medium" "$extras/own" "$extras/again" "$extras/deep"
    versioned_setup "$work/versioned.exe"
    versioned_setup "$work/hive-key.exe" -DREG_KEY='HKCU\Software\Quorvin Medium Test'
    cp "$windows/tests/programs/standin_setup.exe" "$work/standin.exe"
    echo "not a program" >"$work/text.exe"
    cp /bin/true "$work/elf.exe"
    flags="--key 'Software\\Quorvin Medium Test' --value Version --marker 2.1.0"
    # The outputs that exist already, and the files to add.
    echo readme >"$extras/readme.txt"
    make_medium "$work/versioned.exe" --cd "$out/medium" --add "$extras/readme.txt"
    echo image >"$out/image.iso"
    echo sums >"$out/sums/new.iso.sha256"
    echo mine >"$out/not-a-medium/notes.txt"
    echo again >"$extras/again/README.TXT"
    for name in own/Quorvin.INI a:b.txt aux.txt trailing. "$(repeat 61 n).txt" x\;y.txt smile-😀.txt; do
        echo "$name" >"$extras/$name"
    done
    mkdir -p "$extras/deep/$(repeat 60 a)"
    echo deep >"$extras/deep/$(repeat 60 a)/$(repeat 60 b)"
    mkfifo "$extras/pipe"
    mkdir "$extras/dangling"
    ln -s nowhere "$extras/dangling/link"
    mkdir "$extras/loop"
    ln -s .. "$extras/loop/up"

    fingerprint() {
        (cd "$work" && find out extras -printf '%p %y %m %s %T@ %l\n' | LC_ALL=C sort &&
            find out extras -type f -exec sha256sum {} + | LC_ALL=C sort)
    }
    trim() {
        local text=$1
        text=${text#"${text%%[! ]*}"}
        printf '%s' "${text%"${text##*[! ]}"}"
    }
    failures=0 cases=0
    while IFS='|' read -r name setup arguments phrase; do
        case $name in '#'* | '') continue ;; esac
        name=$(trim "$name") setup=$(trim "$setup") arguments=$(trim "$arguments") phrase=$(trim "$phrase")
        cases=$((cases + 1))
        eval "words=(${arguments//'$flags'/$flags})"
        before=$(fingerprint)
        status=0
        (cd "$work" && bash "$tool" "$work/$setup.exe" "${words[@]}") >"$work/$name.out" 2>&1 || status=$?
        message=$(cat "$work/$name.out")
        problem=""
        [ $status -eq 2 ] || problem="exited $status, not 2"
        [[ $message == *"$phrase"* ]] || problem+="${problem:+; }does not say '$phrase'"
        [ "$(fingerprint)" = "$before" ] || problem+="${problem:+; }wrote something"
        if [ -n "$problem" ]; then
            echo "FAIL $name: $problem: $message" >&2
            failures=$((failures + 1))
        fi
    done <"$here/refusals.txt"
    [ $failures -eq 0 ] || fail "$failures of $cases refusals failed"
    echo "make-medium.refusals: all $cases refused, with status 2, and wrote nothing"
    ;;

cd)
    versioned_setup "$work/setup.exe"
    versioned_setup "$work/setup-2.2.0.exe" -DMARKER=2.2.0
    mkdir -p "$work/extras/docs"
    printf 'Lies mich\r\n' >"$work/extras/docs/Lies mich – Überblick.txt"
    printf 'Read me\r\n' >"$work/extras/readme.txt"
    medium="$work/media/first cd"
    make_medium "$work/setup.exe" --cd "$medium" --label "Quorvin Medium Test" \
        --add "$work/extras/docs" --add "$work/extras/readme.txt"
    check_medium "$medium" cd "$work/setup.exe" "$key" "$value" "$marker" "Quorvin Medium Test" \
        "$work/extras/docs" docs "$work/extras/readme.txt" readme.txt
    # A medium made before is replaced whole by --force, what was added to
    # it by hand included.
    newer="$work/media/newer cd"
    make_medium "$work/setup-2.2.0.exe" --cd "$newer" --add "$work/extras/readme.txt"
    echo stray >"$newer/stray.txt"
    make_medium "$work/setup-2.2.0.exe" --cd "$newer" --force
    check_medium "$newer" cd "$work/setup-2.2.0.exe" "$key" "$value" 2.2.0 ""
    try_medium "$medium" --newer "$newer"
    # Names that begin with a dash, of the installer, the output and what is
    # added, in the current folder.
    mkdir -p "$work/dashes"
    cp "$work/setup.exe" "$work/dashes/-setup.exe"
    cp "$work/extras/readme.txt" "$work/dashes/-readme.txt"
    (cd "$work/dashes" && make_medium --cd -medium --add -readme.txt -- -setup.exe)
    check_medium "$work/dashes/-medium" cd "$work/setup.exe" "$key" "$value" "$marker" "" \
        "$work/extras/readme.txt" -readme.txt
    echo "make-medium.cd: the CD folder holds its files as they must be, names that begin with a dash too, and try-medium.sh passes it"
    ;;

usb)
    # The longest key and marker that the launcher reads whole, and the
    # key's default value, which an empty RegValue names.
    key="Software\\$(repeat 150 K)" marker="2.$(repeat 47 9)"
    printf '[/h]\r\nHive=HKLM\r\nKey=%s\r\nMarkerName=\r\nMarker=%s\r\n' "$key" "$marker" >"$work/standin.ini"
    standin=$windows/tests/programs/standin_setup.exe
    medium="$work/media/usb stick"
    bash "$(dirname "$windows")/package/tools/make-medium.sh" "$standin" \
        --usb "$medium" --key "$key" --value '' --marker "$marker" --add "$work/standin.ini" \
        >"$work/make-medium.out" 2>&1 || fail "make-medium.sh from the build's package/ failed: $(cat "$work/make-medium.out")"
    check_medium "$medium" usb "$standin" "$key" "" "$marker" "" "$work/standin.ini" standin.ini
    try_medium "$medium"
    echo "make-medium.usb: the USB folder holds its files as they must be, and try-medium.sh passes it"
    ;;

iso)
    versioned_setup "$work/setup.exe" -DPER_USER
    printf 'Lies mich\r\n' >"$work/Lies mich – Überblick.txt"
    label="QUORVIN TEST 2.1"
    images="$work/the images"
    make_medium "$work/setup.exe" --iso "$images/medium.iso" --label "$label" --add "$work/Lies mich – Überblick.txt"
    names=$'/\n/Lies mich – Überblick.txt\n/autorun.inf\n/quorvin.exe\n/quorvin.ini\n/setup.exe\n/start.cmd'
    # The names as Windows reads them (Joliet), as Linux does (Rock Ridge),
    # and the volume label in the primary and in the Joliet descriptor.
    for filesystem in norock any; do
        read_names=$(xorriso -no_rc -read_fs "$filesystem" -indev "$images/medium.iso" -find / 2>/dev/null |
            LC_ALL=C sed "s/^'\(.*\)'\$/\1/" | LC_ALL=C sort)
        [ "$read_names" = "$names" ] ||
            fail "the image's names, read with -read_fs $filesystem, are:"$'\n'"$read_names"$'\n'"rather than:"$'\n'"$names"
    done
    volume=$(xorriso -no_rc -indev "$images/medium.iso" -pvd_info 2>/dev/null | LC_ALL=C sed -n 's/^Volume Id *: //p')
    [ "$volume" = "$label" ] || fail "the image's volume id is '$volume', not '$label'"
    joliet=$(blkid -p -s LABEL -o value "$images/medium.iso")
    [ "$joliet" = "$label" ] || fail "the image's Joliet volume label is '$joliet', not '$label'"

    files="$work/the image's files"
    xorriso -no_rc -osirrox on -indev "$images/medium.iso" -extract / "$files" >"$work/extract.log" 2>&1 ||
        fail "xorriso cannot take the files out of the image: $(cat "$work/extract.log")"
    chmod -R u+w "$files"
    check_medium "$files" cd "$work/setup.exe" "$key" "$value" "$marker" "$label" \
        "$work/Lies mich – Überblick.txt" "Lies mich – Überblick.txt"
    # medium.iso.sha256: the image, then each of its files, in the order of
    # their names.
    sums_file=$images/medium.iso.sha256
    sums=$(cut -c 67- "$sums_file")
    wanted=$(printf 'medium.iso\n'; cd "$files" && find . -type f -printf '%P\n' | LC_ALL=C sort)
    [ "$sums" = "$wanted" ] || fail "medium.iso.sha256 names:"$'\n'"$sums"$'\n'"rather than:"$'\n'"$wanted"
    (cd "$images" && sha256sum --quiet -c --ignore-missing "$sums_file") || fail "medium.iso.sha256 does not match the image"
    (cd "$files" && sha256sum --quiet -c --ignore-missing "$sums_file") ||
        fail "medium.iso.sha256 does not match the image's files"
    # Another image beside it, made and then replaced with --force, has its
    # own checksum file and leaves this one's as it was.
    cp "$sums_file" "$work/medium.iso.sha256.before"
    make_medium "$work/setup.exe" --iso "$images/other.iso"
    make_medium "$work/setup.exe" --iso "$images/other.iso" --label OTHER --force
    cmp -s "$sums_file" "$work/medium.iso.sha256.before" || fail "making other.iso with --force changed medium.iso.sha256"
    (cd "$images" && sha256sum --quiet -c --ignore-missing medium.iso.sha256 other.iso.sha256) ||
        fail "the two images' checksum files do not match them"
    listed=$(cd "$images" && find . -type f -printf '%P\n' | LC_ALL=C sort)
    [ "$listed" = $'medium.iso\nmedium.iso.sha256\nother.iso\nother.iso.sha256' ] ||
        fail "the images' folder holds:"$'\n'"$listed"
    try_medium "$images/medium.iso"
    grep -qF "Volume label of $images/medium.iso: \"$label\"" "$work/try-medium.out" ||
        fail "try-medium.sh does not show the image's volume label: $(cat "$work/try-medium.out")"
    echo "make-medium.iso: the image's names, label and files are as they must be, and try-medium.sh passes the image"
    ;;

inno-machine | inno-user)
    # The package's Inno Setup example on its include, compiled by ISCC,
    # which records no strings of its own: key, value and marker are given.
    key='Software\Quorvin Example' value=Version
    example="$work/inno example"
    cp -r "$package/examples/inno" "$example"
    cp "$package/tools/inno/Quorvin.iss" "$package/tools/inno/QuorvinRules.iss" "$example/"
    source "$root/tools/wine/wine-session.sh"
    mode=()
    [ "$case_name" = inno-machine ] || mode=(/DPER_USER)
    for build in 2.1.0 2.2.0; do
        mkdir -p "$work/$build"
        bash "$root/tests/inno/iscc.sh" "$example/setup.iss" "${mode[@]}" "/DMARKER=$build" \
            "/DOUTPUT_DIR=$(windows_path "$work/$build")" >"$work/$build.iscc.log" 2>&1 ||
            fail "ISCC failed: $(cat "$work/$build.iscc.log")"
    done
    flags=(--key "$key" --value "$value")
    make_medium "$work/2.1.0/setup.exe" --cd "$work/media/inno cd" "${flags[@]}" --marker 2.1.0
    check_medium "$work/media/inno cd" cd "$work/2.1.0/setup.exe" "$key" "$value" 2.1.0 ""
    make_medium "$work/2.2.0/setup.exe" --cd "$work/media/inno newer" "${flags[@]}" --marker 2.2.0
    make_medium "$work/2.1.0/setup.exe" --iso "$work/media/inno.iso" "${flags[@]}" --marker 2.1.0
    try_medium "$work/media/inno cd" --newer "$work/media/inno newer"
    ! [ "$case_name" = inno-machine ] || grep -q '^consent ' <(tr -d '\r' <"$work/try-medium.out") ||
        fail "try-medium.sh shows no consent prompt for the per-machine installer: $(cat "$work/try-medium.out")"
    try_medium "$work/media/inno.iso"
    echo "make-medium.$case_name: the CD folder and the image of the Inno Setup example pass try-medium.sh, with a newer CD too"
    ;;

wix)
    key='Software\Quorvin MSI Example' value=Version marker=2.1.0
    example="$work/wix example"
    cp -r "$package/examples/wix" "$example"
    # build DIR: product.msi and setup.exe of the example in DIR.
    build() {
        (cd "$1" && timeout 60 "${WIXL:-wixl}" -o product.msi product.wxs) >"$1.wixl.log" 2>&1 ||
            fail "wixl failed: $(cat "$1.wixl.log")"
        timeout 60 "${MAKENSIS:-makensis}" -V2 "$1/setup.nsi" >"$1.makensis.log" 2>&1 ||
            fail "makensis failed: $(cat "$1.makensis.log")"
    }
    build "$example"
    medium="$work/msi cd"
    make_medium "$example/setup.exe" --cd "$medium" --add "$example/product.msi"
    check_medium "$medium" cd "$example/setup.exe" "$key" "$value" "$marker" "" "$example/product.msi" product.msi

    # The medium in the Wine suite's prefix, from which every package that
    # the case installs goes again.
    source "$root/scripts/sample-medium.sh"
    source "$root/tools/wine/wine-session.sh"
    use_wine_prefix "$prefix"
    installed=()
    uninstall() {
        local package
        for package in "${installed[@]}"; do
            timeout 120 wine msiexec /x "$package" /qn </dev/null >/dev/null 2>&1 || true
        done
        installed=()
        forget_installation "$key"
    }
    trap uninstall EXIT
    forget_installation "$key"
    temp=$(winepath -u "$(timeout 60 wine cmd /c 'echo %TEMP%' </dev/null | tr -d '\r')")
    log="$temp/Quorvin MSI Example setup.log"
    rm -f "$log"
    check() {
        local expected=$1 status=0
        (cd "$medium" && timeout 60 wine "$package/quorvin-check.exe" "/$marker" </dev/null >"$work/check.out" 2>&1) ||
            status=$?
        [ $status -eq "$expected" ] ||
            fail "quorvin-check.exe /$marker exited $status, not $expected: $(cat "$work/check.out")"
    }
    start() {
        (cd "$medium" && timeout 180 wine quorvin.exe "/$marker" </dev/null >/dev/null 2>&1) ||
            fail "quorvin.exe /$marker failed"
    }
    marker_written() {
        timeout 60 wine reg query "HKLM\\$key" /v "$value" /reg:32 </dev/null 2>/dev/null | tr -d '\r' |
            grep -qE "^ +$value +REG_SZ +$marker\$"
    }
    installed+=("$medium/product.msi")
    check 1
    start
    marker_written || fail "the first start wrote no marker $marker in the 32-bit view"
    [ -f "$log" ] || fail "the hidden run left no log at $log"
    check 0
    before=$(stat -c '%s %Y' "$log")
    start
    [ "$(stat -c '%s %Y' "$log")" = "$before" ] || fail "the second start ran the installer"
    try_medium "$medium"
    timeout 120 wine msiexec /x "$medium/product.msi" /qn </dev/null >/dev/null 2>&1 || fail "uninstalling failed"
    ! timeout 60 wine reg query "HKLM\\$key" /reg:32 </dev/null >/dev/null 2>&1 ||
        fail "uninstalling left the key HKLM\\$key, which would hide the current user's"

    # setup.exe /h's exit status, of which Wine passes on the low byte:
    # msiexec's 3010, a package that asks for a restart, counts as success,
    # and another failure's status is passed on.
    # run DIR PROGRAM ARGUMENT...: the low byte of PROGRAM's exit status.
    run() {
        local status=0
        (cd "$1" && timeout 180 wine "${@:2}" </dev/null >/dev/null 2>&1) || status=$?
        echo $status
    }
    restart="$work/wix restart"
    cp -r "$package/examples/wix" "$restart"
    sed -i 's#^    <Feature Id="Complete" Level="1">#    <InstallExecuteSequence><ScheduleReboot After="InstallFinalize"/></InstallExecuteSequence>\n&#' \
        "$restart/product.wxs"
    grep -q ScheduleReboot "$restart/product.wxs" || fail "the edit that asks for a restart changed nothing"
    build "$restart"
    installed+=("$restart/product.msi")
    status=$(run "$restart" msiexec /i product.msi /qn /norestart)
    [ "$status" = $((3010 % 256)) ] || fail "msiexec ended with $status, not 3010's low byte, for a package that asks for a restart"
    uninstall
    installed+=("$restart/product.msi")
    status=$(run "$restart" setup.exe /h)
    [ "$status" = 0 ] || fail "setup.exe /h exited $status, not 0, where msiexec ends with 3010"
    marker_written || fail "the package that asks for a restart wrote no marker"
    uninstall
    echo "no package" >"$restart/product.msi"
    expected=$(run "$restart" msiexec /i product.msi /qn)
    status=$(run "$restart" setup.exe /h)
    [ "$expected" != 0 ] || fail "msiexec took a broken package"
    [ "$status" = "$expected" ] || fail "setup.exe /h exited $status, not msiexec's $expected, on a broken package"
    trap - EXIT
    echo "make-medium.wix: the MSI medium installs at its first start under Wine and runs nothing at the second, try-medium.sh passes it, and setup.exe counts 3010 as success and passes other failures on"
    ;;

*) fail "no such case" ;;
esac
remove_case_folder
