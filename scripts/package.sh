#!/usr/bin/env bash
# Makes the release package and its checksum file, or lays out what it holds:
#   package.sh SOURCE_DIR VERSION ZIP PROGRAM... [-- TOOL...]
#   package.sh --lay SOURCE_DIR VERSION DIR PROGRAM... [-- TOOL...]
# ZIP is the package to write; SHA256SUMS, naming it, is written beside it.
# With --lay, DIR becomes the package's files as the zip holds them, byte for
# byte (the build lays build/package, from which the tools run in a source
# tree and the tests run them as a user who unpacked the zip would).
# The PROGRAMs (quorvin.exe and quorvin-check.exe, signed or not) go first, at
# the root, the TOOLs that the build makes into tools/ (try-judge.exe,
# launcher.env), the NSIS include's rules (QuorvinRules.nsh) into tools/nsis/
# and the Inno Setup include's (QuorvinRules.iss) into tools/inno/; then the
# files that `contents` below lists: the sample quorvin.ini, autorun.inf and
# start.cmd, README.txt (the deployment guide), LICENSE.txt, CHANGELOG.txt,
# the NSIS example under examples/nsis/, the MSI example under examples/wix/,
# the Inno Setup example under examples/inno/, the NSIS include and the Inno
# Setup include the examples are built on, tools/nsis/Quorvin.nsh and
# tools/inno/Quorvin.iss,
# and in tools/ the medium tester's and the medium maker's scripts with the
# files they read. Text files, known by their extension in the package, get
# CRLF line ends; anything else (the shell scripts and their settings among
# them) is copied as it is.
#
# The same sources give the same bytes from any folder, under any umask and in
# any time zone: the entries come in a fixed order, every file is dated 00:00
# on the version's release date in CHANGELOG.md (zip times have no time zone),
# permissions are fixed, and no extra fields (owner, access time) are stored.
set -euo pipefail

lay=no
[ "${1:-}" != --lay ] || { lay=yes; shift; }
if [ $# -lt 4 ]; then
    echo "usage: $0 [--lay] SOURCE_DIR VERSION ZIP|DIR PROGRAM... [-- TOOL...]" >&2
    exit 2
fi
source_dir=$1 version=$2 out=$3
shift 3
programs=() tools=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do
    programs+=("$1")
    shift
done
[ $# -eq 0 ] || shift
tools=("$@")

# README.txt is the deployment guide headed by what README.md says first, its
# title and opening paragraphs (everything above its first "## " heading),
# which the repository's readers and the package's share.
guide=docs/guide.md
opening_source=README.md

# Beside the programs, in the package's order: each source in SOURCE_DIR (a
# file, or a folder whose files all go) and its name in the package.
contents=(
    examples/quorvin.ini  quorvin.ini
    examples/autorun.inf  autorun.inf
    examples/start.cmd    start.cmd
    "$guide"              README.txt
    LICENSE               LICENSE.txt
    CHANGELOG.md          CHANGELOG.txt
    examples/nsis         examples/nsis
    examples/wix          examples/wix
    examples/inno         examples/inno
    tools/nsis/Quorvin.nsh           tools/nsis/Quorvin.nsh
    tools/inno/Quorvin.iss           tools/inno/Quorvin.iss
    tools/try-medium/try-medium.sh   tools/try-medium.sh
    tools/try-medium/judge.env       tools/judge.env
    tools/make-medium/make-medium.sh tools/make-medium.sh
    tools/wine/wine-session.sh       tools/wine-session.sh
    tools/wine/wine.env              tools/wine.env
)

missing=()
for f in "${programs[@]}" "${tools[@]}" "$source_dir/$opening_source"; do
    [ -f "$f" ] || missing+=("$f")
done
for ((i = 0; i < ${#contents[@]}; i += 2)); do
    source=$source_dir/${contents[i]}
    if [ -d "$source" ]; then
        [ -n "$(find "$source" -type f)" ] || missing+=("$source/, which holds no file")
    elif [ ! -f "$source" ]; then
        missing+=("$source")
    fi
done
if [ ${#missing[@]} -ne 0 ]; then
    printf 'package.sh: cannot make the package; missing:\n' >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
# The laid-out tree is the zip's but for the files' dates, which only the zip
# needs fixed.
[ "$lay" = yes ] || release_date=$(bash "$source_dir/scripts/release-date.sh" "$version" "$source_dir/CHANGELOG.md")

mkdir -p "$(dirname "$out")"
stage=$(mktemp -d "$(dirname "$out")/package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Any line end in, CRLF out, the last line included.
to_crlf() { awk '{ sub(/\r$/, ""); printf "%s\r\n", $0 }' "$1" >"$2"; }

# README.txt's text: the opening of README.md, its title followed by the
# version, then the guide, with one blank line between paragraphs and none at
# either end; should it hold more than ASCII, a byte-order mark first, by
# which Notepad reads UTF-8 right.
readme_text=$stage/README.md
{ awk -v version="$version" '/^## / { exit } NR == 1 { print $0 " " version; next } { print }' \
      "$source_dir/$opening_source"; echo; cat "$source_dir/$guide"; } |
    awk '
        $0 == "" { blank = printed; next }
        { if (blank) print ""; blank = 0; print; printed = 1 }
    ' >"$readme_text"
if LC_ALL=C grep -q '[^[:print:][:space:]]' "$readme_text"; then
    { printf '\xef\xbb\xbf'; cat "$readme_text"; } >"$readme_text.bom"
    mv "$readme_text.bom" "$readme_text"
fi

# tool_folder TOOL: the package's folder for a TOOL that the build makes.
tool_folder() {
    case $1 in
        *.nsh) echo tools/nsis ;;
        *.iss) echo tools/inno ;;
        *) echo tools ;;
    esac
}
entries=()
# ship SOURCE NAME: SOURCE_DIR's file SOURCE (the guide: README.txt's text;
# a tool: its own absolute path) into the package as NAME.
ship() {
    local from=$source_dir/$1 to=$stage/root/$2
    [ "$1" != "$guide" ] || from=$readme_text
    [[ $1 != /* ]] || from=$1
    mkdir -p "$(dirname "$to")"
    case $2 in
        *.txt | *.md | *.ini | *.inf | *.nsi | *.nsh | *.iss | *.wxs | *.wxi | *.reg | *.bat | *.cmd) to_crlf "$from" "$to" ;;
        *) cp "$from" "$to" ;;
    esac
    entries+=("$2")
}

mkdir -p "$stage/root"
for program in "${programs[@]}"; do
    cp "$program" "$stage/root/"
    entries+=("$(basename "$program")")
done
for tool in "${tools[@]}"; do
    ship "$tool" "$(tool_folder "$tool")/$(basename "$tool")"
done
for ((i = 0; i < ${#contents[@]}; i += 2)); do
    source=${contents[i]} name=${contents[i + 1]}
    if [ -d "$source_dir/$source" ]; then
        while IFS= read -r file; do
            ship "$source/$file" "$name/$file"
        done < <(cd "$source_dir/$source" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    else
        ship "$source" "$name"
    fi
done

for entry in "${entries[@]}"; do
    case $entry in
        *.exe | *.sh | tools/try-medium) chmod 0755 "$stage/root/$entry" ;;
        *) chmod 0644 "$stage/root/$entry" ;;
    esac
    [ "$lay" = yes ] || touch -d "$release_date 00:00:00 UTC" "$stage/root/$entry"
done
if [ "$lay" = yes ]; then
    rm -rf "$out"
    mv "$stage/root" "$out"
    exit 0
fi

# zip stores local time: in UTC that is the release date's midnight anywhere.
# -X leaves out the owner and the extra time stamps, -D the folder entries,
# whose dates and permissions would come from the file system.
(cd "$stage/root" && printf '%s\n' "${entries[@]}" | TZ=UTC zip -q -X -D -9 "$stage/package.zip" -@)
mv "$stage/package.zip" "$out"
(cd "$(dirname "$out")" && sha256sum "$(basename "$out")" >SHA256SUMS)
echo "$out: ${#entries[@]} files, $(stat -c %s "$out") bytes"
