#!/usr/bin/env bash
# Lays out a medium for the launcher from an installer: make-medium.sh --help
# tells how.
#
# Every rule that the medium must follow is checked before anything is
# written, and a medium is made in a folder of its own beside the output and
# moved into place whole, so that a refusal, or a failure half-way, leaves
# nothing behind. The launcher's names and limits come from launcher.env,
# which the build writes from the launcher's own constants; this script keeps
# no copy of them.
set -euo pipefail
# Lengths count bytes, and character classes are ASCII's.
export LC_ALL=C

usage() {
    cat <<'EOF'
usage: make-medium.sh [OPTION...] [--] SETUP.EXE
       with one of --cd DIR, --usb DIR and --iso FILE.iso, and
       [--key KEY] [--value NAME] [--marker MARKER]
       [--label LABEL] [--add PATH]... [--force]

Lays out a medium for the launcher with the installer SETUP.EXE:
  --cd DIR        a CD's files in the folder DIR: quorvin.exe, setup.exe,
                  quorvin.ini, autorun.inf and start.cmd
  --usb DIR       a USB stick's or a download's files in DIR: the same,
                  without autorun.inf
  --iso FILE.iso  a CD image with the CD's files (Joliet and Rock Ridge
                  names), and beside it its own checksum file,
                  FILE.iso.sha256, with a line for the image and one for
                  each file on it (sha256sum -c --ignore-missing checks
                  either); another image's checksum file is left as it is

The installation key (the path below the hive), the marker value's name and
the marker are read from SETUP.EXE's version information, the strings
QuorvinRegKey, QuorvinRegValue and QuorvinMarker, which the NSIS include
Quorvin.nsh records. An installer that records none, such as one built with
Inno Setup (whose compiler writes no strings but its standard ones, also on
the Inno Setup include Quorvin.iss), or with another tool, is given all three:
  --key KEY       the key, e.g. 'Software\Example Writer'
  --value NAME    the marker value's name, e.g. Version
  --marker MARKER the marker, e.g. 2026.03.14
A value given both ways must be the same.

  --label LABEL   the medium's name in Explorer: autorun.inf's label= and,
                  for an ISO, its volume label
  --add PATH      a file or folder to put in the medium's root folder too
                  (links are followed); as often as needed
  --force         replace an output that exists: a medium made before, or
                  the image and its checksum file
  --help          this text
  --              the end of the options: SETUP.EXE follows, even one
                  whose name begins with a dash

Nothing is written when a rule is broken: a marker that does not begin with
"2", is longer than 49 bytes or holds a blank, a quote or one of % ^ & | < >;
a key with a hive's name or a backslash at either end, or longer than 159
bytes; text that the ANSI files cannot hold; a
SETUP.EXE that is not a Windows program; a name that Windows or, on a CD,
Joliet cannot hold; an output that exists. The numbers are the launcher's.

Needs exiftool (Debian: libimage-exiftool-perl) and, for --iso, xorriso.
Exit status: 0 when the medium was written, 2 when nothing was, with the
rule that was broken.
EOF
}

self=$(readlink -f -- "${BASH_SOURCE[0]}")
tool_dir=$(dirname -- "$self")

# refuse MESSAGE...: says which rule is broken, and ends with status 2 before
# anything is written.
refuse() {
    printf 'make-medium.sh: %s\n' "$@" >&2
    exit 2
}

bad_usage() {
    echo "make-medium.sh: $*" >&2
    echo "Try 'make-medium.sh --help'." >&2
    exit 2
}

require() {
    command -v "$1" >/dev/null && return
    refuse "$1 is missing. On Debian or Ubuntu, as root: apt-get install $2"
}

# ---------------------------------------------------------------------------
# The parts, as in the package: launcher.env beside this script and the
# launcher above it (in a source tree, the build lays the package out in
# build/package/).
find_parts() {
    launcher_env=$tool_dir/launcher.env
    [ -f "$launcher_env" ] ||
        refuse "no launcher.env beside $self: run the tool from the package's tools/ (in a source tree, from build/package/tools/, which the build lays out)"
    # shellcheck source=/dev/null
    source "$launcher_env"
    # The strings of the version information that name the medium's settings.
    key_string=$KEY_STRING value_string=$VALUE_STRING marker_string=$MARKER_STRING
    launcher=$(dirname -- "$tool_dir")/$LAUNCHER_FILE
    [ -f "$launcher" ] || refuse "no $LAUNCHER_FILE at $launcher"
}

# ---------------------------------------------------------------------------
# The rules. Each is one function, which refuses with the rule when TEXT
# breaks it.

# check_ansi WHAT TEXT: TEXT goes into the medium's ANSI files (quorvin.ini,
# autorun.inf, start.cmd), which Windows reads in each machine's own code
# page; only printable ASCII reads the same in all of them.
check_ansi() {
    [[ $2 != *[![:print:]]* ]] ||
        refuse "$1 '$2' holds characters beyond printable ASCII: the medium's settings and start files are ANSI text, which Windows reads in each machine's own code page, and only ASCII reads the same in every one"
}

# check_setting WHAT TEXT: TEXT as a setting in one of the medium's ANSI
# files, which Windows reads through its profile calls.
check_setting() {
    local what=$1 text=$2
    [ -n "$text" ] || refuse "$what is empty"
    check_ansi "$what" "$text"
    [[ $text != [[:blank:]]* && $text != *[[:blank:]] ]] ||
        refuse "$what '$text' begins or ends with a blank, which Windows drops from a setting"
    if [ ${#text} -ge 2 ] && [[ $text == \"*\" || $text == \'*\' ]]; then
        refuse "$what '$text' is in quotes, which Windows drops from a setting"
    fi
}

# check_read_whole WHAT TEXT MAX: TEXT, a setting of quorvin.ini, must fit
# the MAX bytes that the launcher reads of it.
check_read_whole() {
    [ ${#2} -le "$3" ] || refuse "$1 '$2' is ${#2} bytes long: the launcher reads at most $3"
}

# check_key KEY: the installation key, below the hive.
check_key() {
    local key=$1 first
    first=${key%%\\*}
    local hive
    for hive in $HIVE_NAMES; do
        [ "${first^^}" != "$hive" ] ||
            refuse "the key '$key' begins with the hive's name $first: give the path below the hive (the launcher looks under HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER itself)"
    done
    [[ $key != \\* && $key != *\\ && $key != *\\\\* ]] ||
        refuse "the key '$key' begins or ends with a backslash, or holds two in a row: give the path below the hive, its keys joined by one backslash, such as 'Software\\Example Writer'"
    check_setting "the key ($REGKEY_SETTING)" "$key"
    check_read_whole "the key ($REGKEY_SETTING)" "$key" "$KEY_MAX_BYTES"
}

# check_value NAME: the marker value's name; empty names the key's default
# value.
check_value() {
    [ -z "$1" ] || check_setting "the marker value's name ($REGVALUE_SETTING)" "$1"
    check_read_whole "the marker value's name ($REGVALUE_SETTING)" "$1" "$VALUE_MAX_BYTES"
}

# check_marker MARKER: the marker, which the launcher compares with what
# follows the "/" of its command line, and which start.cmd passes through
# cmd.exe.
check_marker() {
    local marker=$1
    [ -n "$marker" ] || refuse "the marker is empty"
    check_ansi "the marker" "$marker"
    [[ $marker == "$MARKER_LEAD"* ]] ||
        refuse "the marker '$marker' does not begin with \"$MARKER_LEAD\": the launcher never matches it, and the installer would run at every start"
    [ ${#marker} -le "$MARKER_MAX_BYTES" ] ||
        refuse "the marker '$marker' is ${#marker} bytes long: the launcher reads at most $MARKER_MAX_BYTES from the registry"
    [[ $marker != *[[:blank:]]* ]] || refuse "the marker '$marker' holds a blank"
    [[ $marker != *\"* ]] || refuse "the marker '$marker' holds a quote"
    local refused
    refused=$(sed 's/./& /g; s/ $//' <<<"$MARKER_REFUSED")
    [[ $marker != *["$MARKER_REFUSED"]* ]] ||
        refuse "the marker '$marker' holds one of $refused, which cmd.exe reads as its own in start.cmd"
}

# check_label LABEL: the medium's name in autorun.inf and, for an ISO, its
# volume label, which Windows reads from the Joliet volume descriptor.
check_label() {
    local label=$1
    check_setting "the label" "$label"
    [ ${#label} -le 32 ] ||
        refuse "the label '$label' is ${#label} characters long: Windows shows 32 of autorun.inf's label"
    [ "$kind" != iso ] || [ ${#label} -le 16 ] ||
        refuse "the label '$label' is ${#label} characters long: an ISO's volume label holds 16 in its Joliet volume descriptor, which Windows shows"
}

# joliet_length NAME: NAME's length in UCS-2 characters, Joliet's, or nothing
# when it is no UTF-8 text or holds a character beyond UCS-2.
joliet_length() {
    local bytes
    bytes=$(printf '%s' "$1" | iconv -f UTF-8 -t UCS-2BE 2>/dev/null | wc -c) || return 0
    [ "$bytes" -eq 0 ] && [ -n "$1" ] && return 0
    echo $((bytes / 2))
}

# check_medium_name PATH: PATH, a file's or folder's path in the medium (its
# folders separated by /), must be one that Windows can hold and, on a CD or
# an ISO, Joliet too.
check_medium_name() {
    local path=$1 name base length parts
    [[ $path != *[[:cntrl:]]* ]] || refuse "'$path' holds a control character, which Windows does not allow in a name"
    IFS=/ read -r -a parts <<<"$path"
    for name in "${parts[@]}"; do
        [[ $name != *[\<\>:\"\\\|\?\*]* ]] ||
            refuse "'$path' holds one of < > : \" \\ | ? *, which Windows does not allow in a name"
        [[ $name != *[.\ ] ]] || refuse "'$path' has a name that ends in a dot or a blank, which Windows drops"
        base=${name%%.*}
        case ${base^^} in
            CON | PRN | AUX | NUL | COM[1-9] | LPT[1-9]) refuse "'$path' has the name of a device, $base, which Windows does not allow" ;;
        esac
        [ "$kind" != usb ] || continue
        length=$(joliet_length "$name")
        [ -n "$length" ] ||
            refuse "'$path' has a name that Joliet cannot hold: no UTF-8 text, or characters beyond its UCS-2"
        [ "$length" -le 64 ] || refuse "'$path' has a name of $length characters: Joliet holds 64"
        [[ $name != *\;* ]] || refuse "'$path' holds a semicolon, which Joliet does not allow in a name"
    done
    if [ "$kind" != usb ]; then
        length=$(joliet_length "$path")
        [ "$length" -le 119 ] || refuse "'$path' is a path of $length characters: Joliet holds 119"
    fi
}

# ---------------------------------------------------------------------------
# The installer.

# read_setup: SETUP.EXE's type and the strings of its version information
# that name the medium's settings, as exiftool reads them, into setup_type
# and version_info, which holds only the strings that SETUP.EXE has (an
# empty one too). One exiftool run answers each question in turn, each answer
# followed by a separator; a string comes unconverted between "x" and "|",
# or not at all when SETUP.EXE does not have it.
declare -A version_info
read_setup() {
    [ -f "$setup" ] || refuse "$setup is not a file"
    [ -r "$setup" ] || refuse "$setup cannot be read"
    local separator=$'\x1f\n' output string questions=(-b -FileType)
    for string in "$key_string" "$value_string" "$marker_string"; do
        questions+=(-execute -p "x\${$string#}|")
    done
    output=$(exiftool "${questions[@]}" -common_args -q -q -echo3 "${separator%$'\n'}" "$setup" && echo .) ||
        refuse "exiftool cannot read $setup"
    output=${output%.}
    local answers=()
    while [[ $output == *"$separator"* ]]; do
        answers+=("${output%%"$separator"*}")
        output=${output#*"$separator"}
    done
    [ ${#answers[@]} -eq 4 ] && [ -z "$output" ] ||
        refuse "$setup's version information holds control characters"
    setup_type=${answers[0]}
    local i=1 answer
    for string in "$key_string" "$value_string" "$marker_string"; do
        answer=${answers[i++]}
        [ -z "$answer" ] || version_info[$string]=${answer:1:${#answer}-3}
    done
}

# check_setup: SETUP.EXE must be a Windows program.
check_setup() {
    case $setup_type in
        'Win32 EXE' | 'Win64 EXE') ;;
        *) refuse "$setup is not a Windows program (a PE image), but ${setup_type:-of no type that exiftool knows}" ;;
    esac
}

# settle VARIABLE OPTION STRING WHAT: the value of VARIABLE, from its OPTION
# or from the version information's STRING, which must agree where both give
# it; WHAT, when neither does, is added to "missing".
settle() {
    local variable=$1 option=$2 string=$3 what=$4 given_variable="$1_given"
    local from_setup=${version_info[$string]-}
    if [ "${!given_variable}" = yes ]; then
        [ -z "${version_info[$string]+set}" ] || [ "$from_setup" = "${!variable}" ] ||
            refuse "$option '${!variable}' disagrees with setup.exe's $string '$from_setup'"
    elif [ -n "${version_info[$string]+set}" ]; then
        printf -v "$variable" '%s' "$from_setup"
    else
        missing+=("$what ($option, or setup.exe's $string)")
    fi
}

# ---------------------------------------------------------------------------
# What goes onto the medium.

# check_additions: every PATH of --add, and what it holds, must be a file or
# a folder that can be read, and named as a medium may name it; the names
# are unique in the medium, letter case aside, and none is one of the
# medium's own files.
check_additions() {
    local path entry names=() own
    names=("$LAUNCHER_FILE" "$SETUP_FILE" "$SETTINGS_FILE" start.cmd)
    [ "$kind" = usb ] || names+=(autorun.inf)
    own=${#names[@]}
    for path in "${adds[@]}"; do
        [ -e "$path" ] || refuse "--add $path: no such file or folder"
        local base
        base=$(basename -- "$(readlink -m -- "$path")")
        if [ -d "$path" ]; then
            names+=("$base")
            find -L "$path" -mindepth 1 >/dev/null 2>&1 ||
                refuse "--add $path: it cannot be read whole (a folder that cannot be read, or a link into itself)"
            while IFS= read -r -d '' entry; do
                [ -e "$path/$entry" ] || refuse "--add $path: $entry is a link that leads nowhere"
                [ -f "$path/$entry" ] || [ -d "$path/$entry" ] ||
                    refuse "--add $path: $entry is neither a file nor a folder"
                [ -r "$path/$entry" ] || refuse "--add $path: $entry cannot be read"
                names+=("$base/$entry")
            done < <(find -L "$path" -mindepth 1 -printf '%P\0')
        elif [ -f "$path" ]; then
            [ -r "$path" ] || refuse "--add $path: it cannot be read"
            names+=("$base")
        else
            refuse "--add $path: neither a file nor a folder"
        fi
    done
    local i
    for ((i = own; i < ${#names[@]}; i++)); do
        check_medium_name "${names[i]}"
    done
    local twice
    twice=$(printf '%s\n' "${names[@]}" | awk '{ lower = tolower($0) } lower in seen { print; exit } { seen[lower] = 1 }')
    [ -z "$twice" ] ||
        refuse "the medium would hold '$twice' twice (Windows does not tell letter case apart), or in place of its own file"
}

# check_output: the output must not exist, unless --force replaces a medium
# made before; its folder must be one that can be written.
check_output() {
    output=$(readlink -m -- "$output")
    parent=$(dirname -- "$output")
    local existing=() file
    if [ "$kind" = iso ]; then
        # Each image has a checksum file of its own, so that no image's
        # replaces another's.
        sums=$output.sha256
        [[ $output != *.sha256 ]] ||
            refuse "the image cannot be named $(basename -- "$output"): a name that ends in .sha256 is that of an image's checksum file"
        for file in "$output" "$sums"; do
            [ ! -e "$file" ] && [ ! -L "$file" ] && continue
            [ -f "$file" ] || refuse "$file exists and is not a file"
            existing+=("$file")
        done
    elif [ -e "$output" ] || [ -L "$output" ]; then
        [ -d "$output" ] || refuse "$output exists and is not a folder"
        if [ -n "$(ls -A "$output")" ] && [ ! -f "$output/$LAUNCHER_FILE" ]; then
            refuse "$output exists and holds no $LAUNCHER_FILE, so it is no medium made before: remove it yourself"
        fi
        existing+=("$output")
    fi
    [ ${#existing[@]} -eq 0 ] || [ "$force" = yes ] ||
        refuse "${existing[*]} exists: remove it, or give --force to replace it"
    local path
    for path in "${adds[@]}"; do
        path=$(readlink -m -- "$path")
        [[ $output/ != "$path"/* && $path/ != "$output"/* ]] ||
            refuse "--add $path and the output $output lie one in the other"
    done
    local folder=$parent
    while [ ! -e "$folder" ]; do folder=$(dirname -- "$folder"); done
    [ -d "$folder" ] && [ -w "$folder" ] || refuse "$folder cannot be written"
}

# ---------------------------------------------------------------------------
# Writing.

# crlf_file FILE LINE...: FILE, each LINE ending in CR LF.
crlf_file() {
    local file=$1
    shift
    printf '%s\r\n' "$@" >"$file"
}

# lay_medium DIR: the medium's files in DIR.
lay_medium() {
    local dir=$1 path
    mkdir "$dir"
    cp "$launcher" "$dir/$LAUNCHER_FILE"
    cp "$setup" "$dir/$SETUP_FILE"
    for path in "${adds[@]}"; do
        cp -RL "$path" "$dir/$(basename -- "$(readlink -m -- "$path")")"
    done
    crlf_file "$dir/$SETTINGS_FILE" "[$SETTINGS_SECTION]" "$REGKEY_SETTING=$key" "$REGVALUE_SETTING=$value"
    crlf_file "$dir/start.cmd" "@echo off" 'cd /d "%~dp0"' "start \"\" $LAUNCHER_FILE /$marker"
    if [ "$kind" != usb ]; then
        local lines=("[autorun]" "open=$LAUNCHER_FILE /$marker")
        [ -z "$label" ] || lines+=("label=$label")
        crlf_file "$dir/autorun.inf" "${lines[@]}"
    fi
    # Modes mean nothing to Windows; the image's Rock Ridge names carry them.
    find "$dir" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
}

# make_image DIR IMAGE: IMAGE, a CD image of DIR's files, and IMAGE.sha256
# beside it.
make_image() {
    local dir=$1 image=$2
    if ! xorriso -no_rc -report_about FAILURE -local_charset UTF-8 -outdev "$image" \
        -volid "${label:-CDROM}" -joliet on -rockridge on \
        -map "$dir" / -chown_r 0 / -- -chgrp_r 0 / -- >"$image.log" 2>&1; then
        cat "$image.log" >&2
        refuse "xorriso could not make the image"
    fi
    (
        cd "$(dirname -- "$image")" && sha256sum -- "$(basename -- "$image")"
        cd "$dir" && find . -type f -printf '%P\0' | sort -z | xargs -0 sha256sum --
    ) >"$image.sha256"
}

write_medium() {
    mkdir -p "$parent"
    stage=$(mktemp -d "$parent/.make-medium.XXXXXX")
    trap 'rm -rf "$stage"' EXIT
    lay_medium "$stage/medium"
    if [ "$kind" = iso ]; then
        local image
        image=$stage/$(basename -- "$output")
        make_image "$stage/medium" "$image"
        mv -f "$image" "$output"
        mv -f "$image.sha256" "$sums"
    else
        [ ! -e "$output" ] || rm -rf "$output"
        mv "$stage/medium" "$output"
    fi
}

# ---------------------------------------------------------------------------

setup="" kind="" output="" label="" force=no
key="" value="" marker=""
key_given=no value_given=no marker_given=no
adds=()
while [ $# -gt 0 ]; do
    case $1 in
        --help | -h)
            usage
            exit 0
            ;;
        --cd | --usb | --iso | --key | --value | --marker | --label | --add)
            [ $# -ge 2 ] || bad_usage "$1 needs a value"
            case $1 in
                --cd | --usb | --iso)
                    [ -z "$kind" ] || bad_usage "give one of --cd, --usb and --iso, once"
                    kind=${1#--} output=$2
                    ;;
                --key | --value | --marker)
                    printf -v "${1#--}" '%s' "$2"
                    printf -v "${1#--}_given" yes
                    ;;
                --label) label=$2 ;;
                --add) adds+=("$2") ;;
            esac
            shift 2
            ;;
        --force)
            force=yes
            shift
            ;;
        --)
            shift
            [ $# -le 1 ] || bad_usage "one SETUP.EXE after --, not $#"
            [ $# -eq 0 ] || [ -z "$setup" ] || bad_usage "one SETUP.EXE, not '$setup' and '$1'"
            [ $# -eq 0 ] || setup=$1
            break
            ;;
        -*) bad_usage "unknown option $1 (a SETUP.EXE whose name begins with a dash goes after --)" ;;
        *)
            [ -z "$setup" ] || bad_usage "one SETUP.EXE, not '$setup' and '$1'"
            setup=$1
            shift
            ;;
    esac
done
[ -n "$setup" ] || bad_usage "no SETUP.EXE"
[ -n "$kind" ] || bad_usage "give one of --cd DIR, --usb DIR and --iso FILE.iso"
[ -n "$output" ] || bad_usage "--$kind needs a name"
[ -z "$label" ] || [ "$kind" != usb ] || bad_usage "--label is for a CD or an ISO, whose autorun.inf names it"
# A path that begins with a dash would be taken for an option by the
# commands below.
not_an_option() {
    case $1 in
        -*) printf './%s' "$1" ;;
        *) printf '%s' "$1" ;;
    esac
}
setup=$(not_an_option "$setup")
output=$(not_an_option "$output")
for i in "${!adds[@]}"; do
    adds[i]=$(not_an_option "${adds[i]}")
done

find_parts
require exiftool libimage-exiftool-perl
[ "$kind" != iso ] || require xorriso xorriso
setup=$(readlink -m -- "$setup")

read_setup
check_setup
missing=()
settle key --key "$key_string" "the key"
settle value --value "$value_string" "the marker value's name"
settle marker --marker "$marker_string" "the marker"
if [ ${#missing[@]} -ne 0 ]; then
    text=$(printf '%s and ' "${missing[@]}")
    text="missing ${text% and }"
    if [ -z "${version_info[$key_string]+set}${version_info[$value_string]+set}${version_info[$marker_string]+set}" ]; then
        text+=": setup.exe's version information names none of them, as an installer built with Inno Setup"
        text+=" records none; give all three, --key, --value and --marker"
    fi
    refuse "$text"
fi
check_key "$key"
check_value "$value"
check_marker "$marker"
[ -z "$label" ] || check_label "$label"
check_additions
check_output

write_medium
case $kind in
    cd) what="a CD's files" ;;
    usb) what="a USB stick's files" ;;
    iso) what="a CD image, and its checksums in $sums" ;;
esac
echo "make-medium.sh: $output: $what, for the marker $marker under $key, ${value:+value }${value:-the default value}"
