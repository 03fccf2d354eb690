#!/usr/bin/env bash
# Tries a medium under Wine as a new machine would see it, and says whether
# it behaves: try-medium.sh --help tells how.
#
# This script only lays the machine, in one flow: it reads the command line
# and checks it, finds what is installed, copies the media, lays a throwaway
# Wine prefix over a cached one, starts a sandbox (whose inside is
# try-sandbox.sh) with a virtual screen, runs the judge (try-judge.exe, which
# makes every start and every judgement inside Wine), cleans up and maps the
# exit status. It keeps none of the launcher's rules. Every step of that is
# checked, and its failure is the caller's (status 2 with the cause, from
# cannot_try), never the medium's.
set -uo pipefail

self=$(readlink -f "${BASH_SOURCE[0]}")
tool_dir=$(dirname "$self")

# The tool's parts, beside this script as in the package's tools/; the
# sandbox gets a copy of each.
parts=(try-sandbox.sh wine-session.sh wine.env judge.env launcher.env signature.env try-judge.exe)

# The programs that run inside the sandbox, found here, outside, once.
programs=(wine wineserver wineboot Xvfb timeout)

# Where the sandbox hides what is there outside: the home folders, the
# temporary folder and the run-time folder (and $HOME, wherever it is).
hidden_roots=(/home /root /tmp /run)

# --- The run's state, all of it ----------------------------------------------
# The command line:
medium="" newer="" tail="" tail_given=no arch=win64 timeout_s="" keep=no quiet=no
screens="" junit="" sandbox=yes check=no uninstall_args="" uninstall_args_given=no
# The report's name for the medium (--name, else MEDIUM as given, so that
# two media of one name in different folders are told apart), and each
# medium's kind: folder, iso or zip.
suite_name="" medium_kind="" newer_kind="" label=""
# What was found and laid: the programs' paths, the cached prefix, the work
# folder, a half-made cached prefix, the folder of screenshots the tool made,
# whether the prefix is an overlay, the sandbox's command and its process.
declare -A found=()
cached="" work="" staging="" named_screens="" layers=no session_pid=""
jail=()
# Who runs the medium: this user, or, when this is root, the unprivileged
# sandbox_user, to whom the work folder is given (uid:gid, name); as_runner,
# the command before another that runs it as that user (empty for this one).
run_as="$(id -u):$(id -g)" run_name=$(id -un) sandbox_user=nobody as_runner=()
status=2

# cannot_try [--usage] MESSAGE...: the medium cannot be tried, and why, one
# line a MESSAGE; with --usage, the command line was wrong. Status 2.
cannot_try() {
    local usage=no
    [ "${1:-}" != --usage ] || { usage=yes; shift; }
    printf 'try-medium.sh: %s\n' "$@" >&2
    [ "$usage" = no ] || echo "Try 'try-medium.sh --help'." >&2
    write_error_junit "$*"
    exit 2
}

# xml_text TEXT: TEXT as XML text: XML's five special characters as
# entities, the control characters that XML does not allow dropped, and so
# are bytes that are no UTF-8 (where the judge's writer puts U+FFFD).
xml_text() {
    printf '%s' "$1" | LC_ALL=C tr -d '\000-\010\013\014\016-\037' | iconv -c -f UTF-8 -t UTF-8 2>/dev/null |
        LC_ALL=C sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' -e "s/'/\\&apos;/g"
}

# write_error_junit CAUSE: with --junit, once its file's path is known, the
# JUnit report of a medium that could not be tried, in the shape of the
# judge's own (lib/judge/junit.h): one test case, "medium", in error, with
# CAUSE. The judge writes the report of every run that it ends itself.
write_error_junit() {
    [ -n "$junit" ] && [ "$junit_known" = yes ] || return 0
    local name counts='tests="1" failures="0" errors="1" skipped="0"'
    name=$(xml_text "${suite_name:-${medium:-medium}}")
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' \
        "<testsuites name=\"try-medium\" $counts time=\"0.000\">" \
        "  <testsuite name=\"$name\" $counts timestamp=\"$(date -u +%Y-%m-%dT%H:%M:%S)\" time=\"0.000\">" \
        "    <testcase classname=\"$name\" name=\"medium\" time=\"0.000\">" \
        "      <error message=\"the medium could not be tried\">$(xml_text "$1")</error>" \
        "    </testcase>" "  </testsuite>" "</testsuites>" >"$junit.new" 2>/dev/null &&
        mv -f -- "$junit.new" "$junit" 2>/dev/null
    junit_known=no
}
junit_known=no

usage() {
    cat <<EOF
usage: try-medium.sh [OPTION]... [--] MEDIUM

Tries the medium MEDIUM (quorvin.exe, quorvin.ini, setup.exe, and
autorun.inf for a CD or start.cmd for a USB stick or a download) under Wine,
as a new Windows machine would start it: first its files as they lie, then
the first start on a clean machine, the same start again, the start not
elevated, with --newer, a newer medium, and last the uninstaller that the
installer registered, run quietly: it must remove the marker and Restart.
MEDIUM is a folder (a CD when it holds autorun.inf), a CD's ISO image (.iso, read under its Joliet names, as
Windows shows them), or a zip file (.zip) of a USB stick or a download. The judge, try-judge.exe, shows each start as it goes, what ran
and how it ended, and, where a step fails, what failed and its likely cause;
a table at the end sums up.

  --tail /MARKER      the command tail; default: the one of autorun.inf's
                      open= line, or of start.cmd's quorvin.exe line; with
                      "$LAUNCHER_FILE " before it, at most $((JUDGE_COMMAND_LINE_CAPACITY - 1)) characters
                      (UTF-16 units), as Windows takes a command line
  --newer MEDIUM2     a last step with MEDIUM2, a newer medium
  --arch win32        a 32-bit machine; default: win64
  --timeout SECONDS   the longest a start may take, from $JUDGE_TIMEOUT_MIN to $JUDGE_TIMEOUT_MAX,
                      $JUDGE_TIMEOUT_DEFAULT by default; a start that takes longer is stopped
                      (the installer waits for input), and a PNG of the
                      screen is saved
  --screenshots DIR   where the PNGs go; default: the work folder with
                      --keep, else a folder that the tool names when it
                      saves one
  --check             only the medium's files and what the launcher would
                      decide on a clean machine: no installer runs
  --uninstall-args ARGS
                      the arguments that make the installer's registered
                      UninstallString quiet (/S for NSIS, /VERYSILENT for
                      Inno Setup), for the last step, the uninstall, where
                      it registered no QuietUninstallString
  --junit FILE        the steps as a JUnit XML report too, for CI, written
                      also when the medium cannot be tried (an error)
  --name NAME         the report's name for the medium (its suite's);
                      default: MEDIUM as given
  --keep              keep the work folder (the machine's prefix, the media's
                      copies, the screenshots), and say where
  --quiet             print only the summary table (and errors)
  --no-sandbox        run without bubblewrap, where it cannot run: the
                      installer then runs as you (as $sandbox_user when you are
                      root), and can read and change every file that you
                      can (your home folder, your own Wine prefix and this
                      tool's cache among them), run any program and reach
                      the network; the run works on a copy of the cached
                      machine, so the tool itself never changes that one
  --help              this text

The machine: a Wine prefix laid over one that the first run makes per --arch
(in about 30 s) and keeps in ~/.cache/quorvin/try-medium/ (\$XDG_CACHE_HOME);
nothing a run does reaches that one. Its drives: C:, $JUDGE_MEDIUM_DRIVE: the medium's copy (a
read-only CD-ROM drive when the medium has autorun.inf, else a writable
removable drive), $JUDGE_NEWER_DRIVE: the newer medium's, no drive for the root folder. The
copies are whole, links followed, or the run stops. Every start runs in a
bubblewrap sandbox of its own: the system read-only, the home folders hidden,
a home and a temporary folder of its own, no network, a virtual screen (Xvfb),
and nothing of it left running once it ends; started as root, the tool runs
the medium as $sandbox_user. The judge decides in another sandbox, on a machine of its
own where nothing of the medium runs, from the registry that each start left,
read as data; nothing that a start prints or writes reaches this tool's
output, report or exit status. Nothing that the medium carries or writes runs
as a Linux program; a run may have at most $JUDGE_PROCESS_CAP processes at once, and C:'s
changes and the temporary folder $JUDGE_DISK_CAP_MB MB each. MEDIUM, your home folder and
your own Wine prefix are never changed; of what a start leaves, only the
picture that the judge asked for of a start that the tool saw time out comes
out, a PNG of the start's screen (${JUDGE_SCREEN_WIDTH}x$JUDGE_SCREEN_HEIGHT) of at most
$JUDGE_OUTPUT_MAX_BYTES bytes. A start's registry is refused with a key deeper than
$JUDGE_KEY_DEPTH_MAX levels, a registry link on the way to the installation key, or a
loading that takes more than $JUDGE_HIVE_LOAD_SECONDS s. Without --screenshots, the screenshots
of a run go into a folder in TMPDIR that the tool names, and with --keep
the work folder stays in TMPDIR too; nothing else is left there.

Needs Debian or Ubuntu with wine, bubblewrap and xvfb, and beside this script
${parts[*]}, as in the package's tools/.
Exit status: 0 when every step passed, 1 when one failed, 2 when the medium
could not be tried (bad usage, a program missing, a medium that cannot be
copied or judged, Wine failing); Ctrl-C stops the run and cleans up.
EOF
}

# The tool's own notes (not the judge's output), on stderr, so that --quiet
# leaves only the summary table on stdout.
note() { [ "$quiet" = yes ] || printf '%s\n' "$@" >&2; }
say() { [ "$quiet" = yes ] || printf '%s\n' "$@"; }

# remove_tree DIR: DIR and everything in it, read-only parts included (a
# medium copied from a CD, the tools, what an installer marked read-only, the
# overlay's own work folder). Links are removed, never followed.
remove_tree() {
    [ -n "$1" ] && [ -e "$1" ] || return 0
    chmod -R u+rwX "$1" 2>/dev/null
    rm -rf "$1"
}

# --- 1. The command line -------------------------------------------------------

parse_options() {
    local operands=()
    while [ $# -gt 0 ]; do
        case $1 in
            --tail | --newer | --arch | --timeout | --screenshots | --junit | --name | --uninstall-args)
                [ $# -ge 2 ] || cannot_try --usage "$1 needs a value"
                case $1 in
                    --tail) tail=$2 tail_given=yes ;;
                    --newer) newer=$2 ;;
                    --arch) arch=$2 ;;
                    --timeout) timeout_s=$2 ;;
                    --screenshots) screens=$2 ;;
                    --junit) junit=$2 ;;
                    --name) suite_name=$2 ;;
                    --uninstall-args) uninstall_args=$2 uninstall_args_given=yes ;;
                esac
                shift 2
                ;;
            --keep) keep=yes; shift ;;
            --check) check=yes; shift ;;
            --quiet) quiet=yes; shift ;;
            --no-sandbox) sandbox=no; shift ;;
            --help | -h) usage; exit 0 ;;
            --) shift; operands+=("$@"); break ;;
            -?*) cannot_try --usage "unknown option $1" ;;
            *) operands+=("$1"); shift ;;
        esac
    done
    [ ${#operands[@]} -gt 0 ] || cannot_try --usage "no MEDIUM given"
    [ ${#operands[@]} -eq 1 ] || cannot_try --usage "one MEDIUM only"
    medium=${operands[0]}
    [ -n "$medium" ] || cannot_try --usage "the MEDIUM given is an empty name"
    [ -n "$suite_name" ] || suite_name=$medium
}

# --- 2. Its checks, before anything is made -----------------------------------

# absolute_folder PATH: PATH as an absolute path without links, for a folder
# that exists. A name that begins with a dash is a name, not an option.
absolute_folder() { (cd -- "$1" 2>/dev/null && pwd -P); }

# absolute_in_folder PATH WHAT: PATH, whose folder must exist, made absolute.
absolute_in_folder() {
    local folder
    folder=$(absolute_folder "$(dirname -- "$1")") || cannot_try --usage "$2: there is no folder $(dirname -- "$1")"
    printf '%s/%s' "$folder" "$(basename -- "$1")"
}

# utf16_units TEXT: how many UTF-16 units TEXT, read as UTF-8, takes; text
# that is not UTF-8 counts a unit a byte, the most it could take.
utf16_units() {
    local units
    if units=$(printf '%s' "$1" | iconv -f UTF-8 -t UTF-16LE 2>/dev/null | LC_ALL=C wc -c); then
        echo $((units / 2))
    else
        printf '%s' "$1" | LC_ALL=C wc -c
    fi
}

# medium_kind PATH: what PATH, a medium as given, is: folder, iso (a CD's
# image) or zip (a USB stick's or a download's files).
kind_of_medium() {
    if [ -d "$1" ]; then
        echo folder
        return
    fi
    [ -e "$1" ] || cannot_try --usage "$1 is neither a folder nor a file"
    case ${1,,} in
        *.iso) echo iso ;;
        *.zip) echo zip ;;
        *) cannot_try --usage "$1 is neither a folder, nor an ISO image (.iso), nor a zip file (.zip)" ;;
    esac
}

# medium_path PATH KIND: PATH, a medium of KIND, made absolute.
medium_path() {
    if [ "$2" = folder ]; then
        absolute_folder "$1" || cannot_try --usage "$1 is a folder that cannot be entered"
        return
    fi
    [ -f "$1" ] && [ -r "$1" ] || cannot_try --usage "$1 is no file that can be read"
    absolute_in_folder "$1" MEDIUM
}

check_options() {
    case $arch in win64 | win32) ;; *) cannot_try --usage "--arch is win32 or win64, not '$arch'" ;; esac
    local range="from $JUDGE_TIMEOUT_MIN to $JUDGE_TIMEOUT_MAX"
    if [ -z "$timeout_s" ]; then
        timeout_s=$JUDGE_TIMEOUT_DEFAULT
    elif [[ ! $timeout_s =~ ^[0-9]+$ ]]; then
        cannot_try --usage "--timeout takes whole seconds, $range, not '$timeout_s'"
    elif [ ${#timeout_s} -gt ${#JUDGE_TIMEOUT_MAX} ] || ((10#$timeout_s < JUDGE_TIMEOUT_MIN)) ||
        ((10#$timeout_s > JUDGE_TIMEOUT_MAX)); then
        cannot_try --usage "--timeout takes $range seconds, not $timeout_s"
    fi
    timeout_s=$((10#$timeout_s))
    if [ "$tail_given" = yes ]; then
        local units
        units=$(utf16_units "$LAUNCHER_FILE $tail")
        ((units < JUDGE_COMMAND_LINE_CAPACITY)) ||
            cannot_try --usage "--tail is too long: the launcher's command line, \"$LAUNCHER_FILE TAIL\", would be $units characters (UTF-16 units), and Windows starts a program with at most $JUDGE_COMMAND_LINE_CAPACITY, its terminating null included, so $((JUDGE_COMMAND_LINE_CAPACITY - 1)) of text"
    fi
    if [ -n "$junit" ]; then
        junit=$(absolute_in_folder "$junit" --junit) || exit 2
        [ ! -d "$junit" ] || cannot_try --usage "--junit: $junit is a folder"
        junit_known=yes
    fi
    medium_kind=$(kind_of_medium "$medium") && medium=$(medium_path "$medium" "$medium_kind") || exit 2
    if [ -n "$newer" ]; then
        newer_kind=$(kind_of_medium "$newer") && newer=$(medium_path "$newer" "$newer_kind") || exit 2
    fi
    if [ -n "$screens" ]; then
        [ ! -e "$screens" ] || [ -d "$screens" ] || cannot_try --usage "--screenshots: $screens is not a folder"
        screens=$(absolute_in_folder "$screens" --screenshots) || exit 2
    fi
    # The caller's own settings that would change what is tried.
    if [ -n "${WINEARCH:-}" ] && [ "$WINEARCH" != "$arch" ]; then
        cannot_try "WINEARCH=$WINEARCH is exported, but this run tries a $arch machine: the tool chooses the prefix with --arch (win64 unless you give --arch win32) and never reads WINEARCH; unset it or give the --arch you meant"
    fi
}

# --- 3. What is installed ------------------------------------------------------

# lies_in PATH FOLDER...: whether PATH is one of the FOLDERs or lies in one.
lies_in() {
    local path=$1 folder
    shift
    for folder in "$@"; do
        [ "$folder" = / ] || [[ $path != "$folder" && $path != "$folder"/* ]] || return 0
    done
    return 1
}

# is_hidden PATH: whether the sandbox hides PATH.
is_hidden() { lies_in "$1" "${hidden_roots[@]}" ${HOME:+"$HOME"}; }

# find_programs: each of programs, on PATH, as an absolute path in found[];
# inside the sandbox, these and no others of that name are run. A program in
# a folder that the sandbox hides is shown there, its folder read-only, unless
# that folder is a home folder or the temporary folder itself.
find_programs() {
    local wine_packages="dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32:i386"
    [ "$arch" = win32 ] || wine_packages+=" wine64"
    declare -A install=([wine]=$wine_packages [wineserver]=$wine_packages [wineboot]=$wine_packages
                        [Xvfb]="apt-get install xvfb" [timeout]="apt-get install coreutils")
    local name path
    for name in "${programs[@]}"; do
        path=$(type -P "$name") ||
            cannot_try "$name is missing. On Debian or Ubuntu, as root:" "  ${install[$name]}"
        path=$(absolute_in_folder "$path" "$name") || exit 2
        if is_hidden "$path"; then
            local folder
            folder=$(dirname -- "$(readlink -f -- "$path")")
            [[ " ${hidden_roots[*]} ${HOME:-} " != *" $folder "* ]] ||
                cannot_try "$name is $path, in $folder, which the sandbox hides: install it in a folder of its own"
        fi
        found[$name]=$path
    done
    if [ "$sandbox" = yes ]; then
        found[bwrap]=$(type -P bwrap) ||
            cannot_try "bwrap is missing. On Debian or Ubuntu, as root:" "  apt-get install bubblewrap" \
                "(--no-sandbox runs without it, and without its protection)"
    fi
}

# find_parts: the tool's parts, beside this script.
find_parts() {
    local part
    for part in "${parts[@]}"; do
        [ -f "$tool_dir/$part" ] ||
            cannot_try "no $part beside $self: run the tool from the package's tools/ (in a source tree, from build/package/tools/, which the build lays out)"
    done
    # shellcheck source=../../tools/wine/wine-session.sh
    source "$tool_dir/wine-session.sh"
}

# check_sandbox: bubblewrap must be able to make a sandbox here.
check_sandbox() {
    [ "$sandbox" = yes ] || return 0
    local error
    # A program that the sandbox shows from a hidden folder must be one that
    # the user who runs the medium can run there.
    local program
    for program in "${programs[@]}"; do
        ! is_hidden "${found[$program]}" || "${as_runner[@]}" test -x "${found[$program]}" ||
            cannot_try "$program is ${found[$program]}, which $run_name, as whom the medium runs, cannot run: install it where $run_name can"
    done
    error=$("${as_runner[@]}" "${found[bwrap]}" --ro-bind / / --dev /dev --proc /proc --unshare-all --die-with-parent \
                  --new-session true 2>&1) && return 0
    cannot_try "bubblewrap cannot make a sandbox here: ${error:-it failed}" \
        "It needs user namespaces, which this system does not give you (on Debian: sysctl kernel.unprivileged_userns_clone=1; on Ubuntu: AppArmor's kernel.apparmor_restrict_unprivileged_userns=0), or root." \
        "--no-sandbox runs without it: the installer then runs as you, can read your files and reach the network."
}

# --- 4. The machine ------------------------------------------------------------

# copy_medium SOURCE COPY: SOURCE whole into COPY, links followed, no special
# file and no executable bit: either all of it or the run stops.
copy_medium() {
    local odd
    # find -L follows links as the copy will, reports a loop or a folder it
    # cannot read as an error, and leaves as links only those that lead nowhere.
    odd=$(find -L "$1" ! -type f ! -type d 2>&1) || cannot_try "$1 cannot be copied whole:" "$odd"
    [ -z "$odd" ] || cannot_try "$1 cannot be copied whole: it holds what is neither a file nor a folder (a device, a pipe, a socket, or a link that leads nowhere):" "$odd"
    local error
    # Modes are not kept: no executable bit, so that nothing in the copy can
    # run as a Linux program.
    error=$(cp -RL --no-preserve=all "$1/." "$2" 2>&1) || cannot_try "$1 cannot be copied whole:" "$error"
}

# unpack_medium SOURCE KIND DIR: the files of the medium SOURCE, an ISO image
# or a zip file (KIND), unpacked into the new folder DIR, as Windows shows
# them: an image's Joliet names where it has them (Windows reads no Rock
# Ridge), a zip's names, which must all lie within it, as must every link
# that it holds. The image's volume label goes into $label.
unpack_medium() {
    local error
    mkdir -p "$3" || cannot_try "cannot make $3"
    case $2 in
        iso)
            error=$(LC_ALL=C xorriso -abort_on FAILURE -read_fs norock -osirrox on -indev "$1" -extract / "$3" 2>&1) ||
                cannot_try "$1 cannot be read as an ISO image:" "$(tail -n 5 <<<"$error")"
            label=$(LC_ALL=C xorriso -indev "$1" -pvd_info 2>/dev/null | LC_ALL=C sed -n 's/^Volume Id *: //p')
            ;;
        zip)
            local names name
            names=$(LC_ALL=C unzip -Z1 -- "$1" 2>&1) || cannot_try "$1 cannot be read as a zip file:" "$names"
            while IFS= read -r name; do
                case /$name/ in
                    //* | */../*) cannot_try "$1 holds $name, which lies outside the zip file" ;;
                esac
            done <<<"$names"
            error=$(LC_ALL=C unzip -q -- "$1" -d "$3" 2>&1) || cannot_try "$1 cannot be unpacked:" "$error"
            ;;
    esac
    local link target
    while IFS= read -r -d '' link; do
        target=$(readlink -m -- "$link")
        lies_in "$target" "$3" ||
            cannot_try "$1 holds the link ${link#"$3/"} to $(readlink -- "$link"), which leads outside it"
    done < <(find "$3" -type l -print0)
    chmod -R u+rwX "$3" || cannot_try "cannot read what $1 holds"
}

# lay_medium SOURCE KIND COPY: the medium SOURCE of KIND whole in COPY.
lay_medium() {
    if [ "$2" = folder ]; then
        copy_medium "$1" "$3"
        return
    fi
    label=""
    unpack_medium "$1" "$2" "$3.unpacked"
    copy_medium "$3.unpacked" "$3"
    remove_tree "$3.unpacked"
    [ -z "$label" ] || say "Volume label of $1: \"$label\""
}

# medium_file DIR NAME: the file NAME in DIR, its letter case aside, as
# Windows finds it; nothing when there is none.
medium_file() {
    find "$1" -mindepth 1 -maxdepth 1 -type f -iname "$2" -print -quit
}

# is_windows_program FILE: whether FILE begins as every image that Windows
# starts: "MZ", and "PE" and two zero bytes at the offset that its bytes 60 to
# 63 give, least significant first. The judge checks this again, on the
# headers as Windows reads them; this check only refuses early, before a
# machine is made for a medium that cannot be tried.
is_windows_program() {
    local bytes offset=0 byte shift=0
    [ "$(LC_ALL=C od -An -tx1 -N2 -- "$1" | tr -d ' \n')" = 4d5a ] || return 1
    bytes=$(LC_ALL=C od -An -tu1 -j60 -N4 -- "$1" 2>/dev/null) || return 1
    read -r -a bytes <<<"$bytes"
    [ ${#bytes[@]} -eq 4 ] || return 1
    for byte in "${bytes[@]}"; do
        offset=$((offset + (byte << shift)))
        shift=$((shift + 8))
    done
    [ "$(LC_ALL=C od -An -tx1 -j"$offset" -N4 -- "$1" 2>/dev/null | tr -d ' \n')" = 50450000 ]
}

# check_medium COPY MEDIUM: the copy COPY of the medium MEDIUM holds the
# launcher and its settings, and the launcher and the installer, where there
# is one, are Windows programs. (A missing installer is the first start's
# failure, which the judge names.)
check_medium() {
    local name file
    for name in "$LAUNCHER_FILE" "$SETTINGS_FILE"; do
        [ -n "$(medium_file "$1" "$name")" ] || cannot_try "$2 holds no $name, so there is nothing to try"
    done
    for name in "$LAUNCHER_FILE" "$SETUP_FILE"; do
        file=$(medium_file "$1" "$name")
        [ -n "$file" ] || continue
        [ -s "$file" ] || cannot_try "$2/${file##*/} is empty: not a Windows program, which Windows would not start"
        is_windows_program "$file" ||
            cannot_try "$2/${file##*/} is not a Windows program (no MZ and PE header): Windows would not start it"
    done
}

# drive_type COPY KIND: the drive, as Wine names its type, that the medium
# whose copy is COPY, of KIND, is given: an ISO image is a CD (cdrom), a zip
# file a removable drive (floppy), a folder a CD when it holds autorun.inf, in
# any case of its name, and a removable drive otherwise.
drive_type() {
    case $2 in
        iso) echo cdrom ;;
        zip) echo floppy ;;
        *) if [ -n "$(medium_file "$1" autorun.inf)" ]; then echo cdrom; else echo floppy; fi ;;
    esac
}

# check_signatures COPY OUT: the Authenticode signatures of the launcher and
# the installer in COPY, checked by the commands of signature.env (the
# judge's own list, whose words stand for the file, the signature and its
# certificates), each command's exit status and output left in the folder OUT
# as the judge reads them (FILE.COMMAND.status, FILE.COMMAND.out); the judge
# decides. Nothing without osslsigncode and openssl, which the tool then says.
check_signatures() {
    local copy=$1 out=$2 program
    mkdir -p -- "$out" || cannot_try "cannot make $out"
    for program in osslsigncode openssl; do
        if ! type -P "$program" >/dev/null; then
            note "$program is missing, so no signature is checked (apt-get install osslsigncode openssl)"
            return 0
        fi
    done
    local scratch name file i word status words argv
    scratch=$(mktemp -d "$work/signature.XXXXXX") || cannot_try "cannot make a folder in $work"
    for name in "$LAUNCHER_FILE" "$SETUP_FILE"; do
        file=$(medium_file "$copy" "$name")
        [ -n "$file" ] || continue
        for i in "${!SIGNATURE_COMMANDS[@]}"; do
            words="SIGNATURE_COMMAND_${i}[@]"
            argv=()
            for word in "${!words}"; do
                case $word in
                    "$SIGNATURE_FILE_WORD") argv+=("$file") ;;
                    "$SIGNATURE_SIGNATURE_WORD") argv+=("$scratch/$name.signature.pem") ;;
                    "$SIGNATURE_CERTIFICATES_WORD") argv+=("$scratch/$name.certificates.pem") ;;
                    *) argv+=("$word") ;;
                esac
            done
            LC_ALL=C "${argv[@]}" </dev/null >"$scratch/output" 2>&1
            status=$?
            head -c "$SIGNATURE_OUTPUT_KEPT" "$scratch/output" >"$out/$name.${SIGNATURE_COMMANDS[i]}.out" &&
                echo "$status" >"$out/$name.${SIGNATURE_COMMANDS[i]}.status" ||
                cannot_try "cannot write the signature checks' results to $out"
        done
    done
    remove_tree "$scratch"
}

# lay_work: the work folder, with the media's copies, the tools, the
# programs' links, the controller's folder, and its two sides (try-sandbox.sh
# tells them): each with a home, a temporary folder, an output folder and the
# prefix's mount point.
lay_work() {
    local tmp_root=${TMPDIR:-/tmp}
    # Its real path, which the user who runs the medium must be able to walk.
    tmp_root=$(absolute_folder "$tmp_root") || cannot_try "TMPDIR, ${TMPDIR:-/tmp}, is no folder that can be entered"
    work=$(mktemp -d "$tmp_root/try-medium.XXXXXX") && [ -d "$work" ] ||
        cannot_try "cannot make a work folder in $tmp_root"
    local side
    mkdir -p "$work/medium" "$work/tools" "$work/bin" "$work/control" "$work/making" \
        "$work/judge/output/starts" "$work/judge/output/screens" "$work/machine/output/screens" ||
        cannot_try "cannot lay out the work folder $work"
    for side in machine judge; do
        mkdir -p "$work/$side/home" "$work/$side/tmp" "$work/$side/prefix" "$work/$side/layers" ||
            cannot_try "cannot lay out the work folder $work"
    done
    lay_medium "$medium" "$medium_kind" "$work/medium"
    if [ -n "$newer" ]; then
        mkdir "$work/newer" || cannot_try "cannot make $work/newer"
        lay_medium "$newer" "$newer_kind" "$work/newer"
    fi
    check_signatures "$work/medium" "$work/tools/signatures"
    local part name
    for part in "${parts[@]}"; do
        cp "$tool_dir/$part" "$work/tools/$part" || cannot_try "cannot copy $part into $work/tools"
    done
    chmod -R a-w "$work/tools" || cannot_try "cannot make $work/tools read-only"
    for name in "${programs[@]}"; do
        ln -s "${found[$name]}" "$work/bin/$name" || cannot_try "cannot link $name into $work/bin"
    done
    if [ "$run_as" != "$(id -u):$(id -g)" ]; then
        chown -R "$run_as" "$work" || cannot_try "cannot give $work to $run_name"
        "${as_runner[@]}" test -w "$work/judge/output" ||
            cannot_try "$run_name, as whom the medium runs when the tool is started as root, cannot reach $work: give TMPDIR a folder that others may enter, such as /tmp"
    fi
    if [ -z "$screens" ]; then
        if [ "$keep" = yes ]; then
            screens=$work/judge/output/screens
        else
            named_screens=$(mktemp -d "$tmp_root/try-medium-screenshots.XXXXXX") ||
                cannot_try "cannot make a folder for screenshots in $tmp_root"
            screens=$named_screens
        fi
    fi
}

# sandbox_command SIDE [FOLDER]... -- COMMAND...: the sandbox around COMMAND
# on the work folder's side SIDE (machine or judge), in the array jail:
# bubblewrap, or with --no-sandbox a cleared environment alone. Inside, of
# the work folder only SIDE and each FOLDER are there, and only they can be
# written, a FOLDER given as ro:FOLDER not even that; the tools and the
# programs' links are there read-only, and those programs come first on PATH.
# Every other side of the work folder, and the controller's own folder, are
# out of its sight.
sandbox_command() {
    local side=$work/$1 folders=()
    shift
    while [ "$1" != -- ]; do
        folders+=("$1")
        shift
    done
    shift
    local environment=(HOME="$side/home" USER="$run_name" LOGNAME="$run_name" PATH="$work/bin:$PATH")
    local name
    for name in LANG LANGUAGE LC_ALL LC_CTYPE LC_MESSAGES TZ; do
        [ -z "${!name+set}" ] || environment+=("$name=${!name}")
    done
    if [ "$sandbox" = no ]; then
        jail=(env -i "${environment[@]}" TMPDIR="$side/tmp" "$@")
        return
    fi
    jail=("${found[bwrap]}" --ro-bind / / --dev /dev --proc /proc)
    local root read_only=()
    for root in "${hidden_roots[@]}"; do
        jail+=(--tmpfs "$root")
        # The sandbox's own temporary folder, its side's, takes its place.
        [ "$root" = /tmp ] || read_only+=("$root")
    done
    # The caller's home, wherever it is, and through it the caller's Wine
    # prefix, desktop and shell folders.
    case ${HOME:-} in
        / | "" | [!/]*) ;;
        *) ! [ -d "$HOME" ] || lies_in "$HOME" "${hidden_roots[@]}" || { jail+=(--tmpfs "$HOME"); read_only+=("$HOME"); } ;;
    esac
    jail+=(--bind "$side/tmp" /tmp)
    # The programs found in folders that the sandbox hides, read-only: the
    # folder of each one's name on PATH and of the file that it leads to.
    local program folder
    for program in "${programs[@]}"; do
        is_hidden "${found[$program]}" || continue
        for folder in "$(dirname -- "${found[$program]}")" "$(dirname -- "$(readlink -f -- "${found[$program]}")")"; do
            jail+=(--ro-bind "$folder" "$folder")
        done
    done
    # The work folder, empty but for what this sandbox may see; its side's
    # layers (the overlay's parts) stay hidden.
    jail+=(--tmpfs "$work" --bind "$side" "$side" --tmpfs "$side/layers"
           --ro-bind "$work/tools" "$work/tools" --ro-bind "$work/bin" "$work/bin")
    read_only+=("$work")
    for folder in "${folders[@]}"; do
        case $folder in
            ro:*) jail+=(--ro-bind "${folder#ro:}" "${folder#ro:}") ;;
            *) jail+=(--bind "$folder" "$folder") ;;
        esac
    done
    # The empty folders that hide what is outside, and /dev, become
    # read-only, last: they hold nothing that a start could write and then
    # run.
    for root in "${read_only[@]}" /dev; do
        jail+=(--remount-ro "$root")
    done
    jail+=(--unshare-all --die-with-parent --new-session --uid "${run_as%%:*}" --gid "${run_as##*:}"
           --chdir "$side" --clearenv --setenv TMPDIR /tmp)
    local pair
    for pair in "${environment[@]}"; do
        jail+=(--setenv "${pair%%=*}" "${pair#*=}")
    done
    jail+=("$@")
}

# layered_command COMMAND...: COMMAND in the work folder's file systems and
# limits, laid as root in a mount namespace of its own (try-sandbox.sh
# layers), as the user who runs the medium, in the array jail; without the
# sandbox COMMAND alone, as that user.
layered_command() {
    if [ "$sandbox" = no ]; then
        jail=("${as_runner[@]}" "$@")
        return
    fi
    local layers_options=()
    [ "$layers" = no ] || layers_options+=("overlay=$cached")
    [ -z "$staging" ] || layers_options+=("making=$staging")
    [ "$run_as" = "$(id -u):$(id -g)" ] || layers_options+=("user=$run_as")
    jail=("${unshare_command[@]}" bash "$work/tools/try-sandbox.sh" layers "$work" "${layers_options[@]}" -- "$@")
}

# run_guarded COMMAND...: runs COMMAND in the background and waits for it, so
# that a signal to this script reaches the trap at once; its status in
# $guarded_status.
run_guarded() {
    "$@" </dev/null &
    session_pid=$!
    guarded_status=0
    wait "$session_pid" || guarded_status=$?
    session_pid=""
}

# Ends what run_guarded started: the sandbox ends with bubblewrap, the
# session without one cleans up its Wine and its screen on SIGTERM.
stop_session() {
    [ -n "$session_pid" ] || return 0
    kill -TERM "$session_pid" 2>/dev/null
    local waited
    for ((waited = 0; waited < 100; waited++)); do
        kill -0 "$session_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -KILL "$session_pid" 2>/dev/null
    wait "$session_pid" 2>/dev/null
    session_pid=""
}

# The mount namespace for an overlay: a user namespace of its own unless this
# is root.
unshare_command=(unshare -m)
[ "$(id -u)" -eq 0 ] || unshare_command=(unshare -Urm)

# Whether this system lets the tool lay an overlay (a kernel that allows it in
# a user namespace), tried on empty folders.
overlay_works() {
    local probe=$work/probe
    mkdir -p "$probe/machine/layers" "$probe/machine/prefix" "$probe/machine/tmp" "$probe/source" || return 1
    "${unshare_command[@]}" bash "$work/tools/try-sandbox.sh" layers "$probe" overlay="$probe/source" -- true \
        >/dev/null 2>&1
    local result=$?
    remove_tree "$probe"
    return $result
}

# The room that making a cached prefix takes, in MB, per architecture: what
# a new one of Wine 8.0 took here (win64 1263 MB, win32 589 MB), and some
# more.
declare -A cache_room_mb=([win64]=1500 [win32]=700)

# is_ready PREFIX: whether PREFIX is a whole cached prefix of this run's
# architecture, of the user who runs the medium (a copy of its files in the
# run's prefix must be that user's, to be changed).
is_ready() {
    [ "$(cat "$(wine_prefix_ready_mark "$1")" 2>/dev/null)" = "$arch" ] &&
        [ "$(stat -c %u -- "$1")" = "${run_as%%:*}" ]
}

# free_mb FOLDER: the space free for this user in the file system of FOLDER,
# in MB.
free_mb() { df -Pk -- "$1" 2>/dev/null | awk 'NR == 2 { print int($4 / 1024) }'; }

# no_room FOLDER WHAT: the run stops, with the file system's own words, on a
# file system too full to make WHAT in FOLDER.
no_room() {
    cannot_try "No space left on device: making $2 in $1 needs about ${cache_room_mb[$arch]} MB, and that file system has $(free_mb "$1") MB free" \
        "Make room there, or give XDG_CACHE_HOME a folder with more."
}

# cache_prefix: the cached prefix for this architecture and this Wine, made
# unless it is ready, in $cached. One run at a time makes it, holding the lock
# $cache_root/.lock-ARCH; under that lock, whatever an earlier builder left
# is removed first: its half-made prefix (.making-ARCH.*) and a folder under
# the prefix's name without the ready mark. The new prefix is made in a
# folder of its own beside it, with the sandbox's private home (so no link
# leads into the caller's), and renamed into place last: a prefix under that
# name with its mark is whole.
cache_prefix() {
    # A relative XDG_CACHE_HOME is none, as the XDG base directories say.
    local cache_home=${XDG_CACHE_HOME:-}
    [[ $cache_home == /* ]] || cache_home=${HOME:+$HOME/.cache}
    [[ $cache_home == /* ]] ||
        cannot_try "neither XDG_CACHE_HOME nor HOME is set to an absolute path, so there is no cache folder for the prefix"
    local version
    version=$("${found[wine]}" --version 2>/dev/null) || cannot_try "wine --version failed"
    cached=$(wine_cached_prefix "$cache_home" "$arch" "$version")
    local cache_root
    cache_root=$(dirname -- "$cached")
    ! is_ready "$cached" || return 0

    mkdir -p "$cache_root" || cannot_try "cannot make $cache_root"
    # The lock is held until the end of this function; the builder's sandbox
    # inherits it, so that a builder killed with its sandbox still running
    # keeps it until the last of its processes has ended.
    local lock=$cache_root/.lock-$arch lock_fd
    exec {lock_fd}>>"$lock" || cannot_try "cannot open $lock, the lock of the cached $arch prefix"
    if ! flock -n "$lock_fd"; then
        note "Waiting for another run, which is making the $arch machine in $cache_root ..."
        flock "$lock_fd" || cannot_try "cannot lock $lock"
    fi
    if is_ready "$cached"; then
        exec {lock_fd}>&-
        return 0
    fi
    local left
    for left in "$cache_root/.making-$arch".* "$cached"; do
        [ ! -e "$left" ] || remove_tree "$left"
        [ ! -e "$left" ] || cannot_try "cannot remove $left, which an earlier run left unfinished"
    done
    local free
    free=$(free_mb "$cache_root")
    [ -z "$free" ] || ((free >= cache_room_mb[$arch])) || no_room "$cache_root" "the $arch machine"

    note "Making the $arch machine that every run starts from, once: $cached (about 30 s) ..."
    staging=$(mktemp -d "$cache_root/.making-$arch.XXXXXX") && chown "$run_as" "$staging" ||
        cannot_try "cannot make a folder in $cache_root for $run_name"
    # The sandbox finds it as WORK/making; without one, the user who makes it
    # must reach it where it is.
    local making=$work/making
    if [ "$sandbox" = no ]; then
        making=$staging
        "${as_runner[@]}" test -w "$staging" ||
            cannot_try "$run_name, as whom the medium runs when the tool is started as root, cannot reach $cache_root to make the machine there without the sandbox: give XDG_CACHE_HOME a folder that others may enter, or make the machine once with the sandbox"
    fi
    sandbox_command machine "$making" -- bash "$work/tools/try-sandbox.sh" prefix "$making/prefix" "$arch"
    layered_command "${jail[@]}"
    run_guarded "${jail[@]}"
    if [ "$guarded_status" -ne 0 ]; then
        # Wine names a full disk in its log, if at all; the space left says it
        # too.
        free=$(free_mb "$cache_root")
        if grep -qs "No space left on device" "$staging/prefix.log" "$staging/prefix.messages" ||
            { [ -n "$free" ] && ((free < 64)); }; then
            no_room "$cache_root" "the $arch machine"
        fi
        cannot_try "Wine could not make a $arch prefix (status $guarded_status); see above"
    fi

    # No drive but C: (Wine maps Z: to the root folder), no name of the
    # server's folder of the run that made it (Debian's Wine keeps one there),
    # and the shell folders that Wine linked to the home folder become folders
    # of their own.
    find "$staging/prefix/dosdevices" -mindepth 1 -maxdepth 1 ! -name c: -exec rm -f {} + &&
        rm -f "$staging/prefix/wineserver" || cannot_try "cannot tidy the new prefix"
    local link
    while IFS= read -r -d '' link; do
        [[ $(readlink "$link") == /* ]] || continue
        rm -f "$link" && mkdir "$link" || cannot_try "cannot replace the link $link"
    done < <(find "$staging/prefix/drive_c" -type l -print0)

    local error
    error=$(mv -T "$staging/prefix" "$cached" 2>&1) || cannot_try "cannot move the new prefix to $cached: $error"
    remove_tree "$staging"
    staging=""
    # Prefixes of an earlier Wine are of no more use.
    local old
    for old in "$cache_root/$arch"-*; do
        [ "$old" = "$cached" ] || [ ! -d "$old" ] || remove_tree "$old"
    done
    exec {lock_fd}>&-
}

# lay_prefix: the run's prefix over the cached one: an overlay where the
# system allows one, else a copy (and with --keep, which leaves a prefix that
# Wine can start again without the tool).
lay_prefix() {
    layers=no
    if [ "$keep" = no ] && [ "$sandbox" = yes ] && overlay_works; then
        layers=yes
        return
    fi
    if [ "$sandbox" = no ]; then
        # Without the sandbox nothing keeps a process from the cached prefix
        # that an overlay would show it: the run gets a copy.
        note "Without the sandbox, this run's prefix is a copy of the cached one ..."
    elif [ "$keep" = no ]; then
        note "This system lays no overlay here; copying the cached prefix instead, which is slower ..."
    fi
    # Both sides get one: the judge's stays as the cache has it.
    local error side
    for side in machine judge; do
        error=$(cp -a --reflink=auto "$cached/." "$work/$side/prefix" 2>&1) ||
            cannot_try "cannot copy the cached prefix:" "$error"
        chown "$run_as" "$work/$side/prefix" || cannot_try "cannot give $work/$side/prefix to $run_name"
    done
}

lay_machine() {
    lay_work
    check_medium "$work/medium" "$medium"
    [ -z "$newer" ] || check_medium "$work/newer" "$newer"
    say "Medium: $medium (drive $JUDGE_MEDIUM_DRIVE:)${newer:+; newer medium: $newer (drive $JUDGE_NEWER_DRIVE:)}"
    cache_prefix
    lay_prefix
}

# --- 5. The run ----------------------------------------------------------------

# write_argv FILE: the array jail into FILE, each argument ended by a null,
# for the controller.
write_argv() {
    printf '%s\0' "${jail[@]}" >"$1" || cannot_try "cannot write $1"
}

# run_judge: the whole run: the controller (try-sandbox.sh control), which
# runs the judge in a sandbox on the judge's side and each start that it asks
# for in a sandbox of its own on the machine's; the judge's exit status in
# $status.
run_judge() {
    local d_type e_type=- machine_folders=() judge_folders=(ro:"$work/medium")
    d_type=$(drive_type "$work/medium" "$medium_kind")
    if [ "$d_type" = floppy ]; then machine_folders+=("$work/medium"); else machine_folders+=("ro:$work/medium"); fi
    if [ -n "$newer" ]; then
        e_type=$(drive_type "$work/newer" "$newer_kind")
        if [ "$e_type" = floppy ]; then machine_folders+=("$work/newer"); else machine_folders+=("ro:$work/newer"); fi
        judge_folders+=(ro:"$work/newer")
    fi
    [ "$sandbox" = yes ] || {
        [ "$d_type" = floppy ] || chmod -R a-w "$work/medium"
        [ "$e_type" != cdrom ] || chmod -R a-w "$work/newer"
    }

    local arguments=()
    # The tail goes in a file: one as long as Windows takes would leave no
    # room for the judge's other arguments on its command line.
    if [ "$tail_given" = yes ]; then
        chmod u+w "$work/tools" && printf '%s' "$tail" >"$work/tools/tail.txt" && chmod a-w "$work/tools" ||
            cannot_try "cannot write the command tail into $work/tools"
        arguments+=(--tail-file "$JUDGE_TOOLS_DRIVE:\\tail.txt")
    fi
    [ -z "$newer" ] || arguments+=(--newer "$JUDGE_NEWER_DRIVE:\\")
    arguments+=(--timeout "$timeout_s")
    [ "$quiet" = no ] || arguments+=(--quiet)
    [ "$check" = no ] || arguments+=(--check)
    [ "$uninstall_args_given" = no ] || arguments+=(--uninstall-args "$uninstall_args")
    arguments+=(--name "$suite_name" --signatures "$JUDGE_TOOLS_DRIVE:\\signatures")
    [ -z "$junit" ] || arguments+=(--junit "$JUDGE_OUTPUT_DRIVE:\\junit.xml")
    arguments+=(--starts "$JUDGE_OUTPUT_DRIVE:\\starts")
    arguments+=(--screenshots "$JUDGE_OUTPUT_DRIVE:\\screens" "$screens" "$JUDGE_MEDIUM_DRIVE:\\")
    # A start may take its time limit and the slack for Wine around it; the
    # judge waits for each one longer than that, and the whole run may take
    # that for each of its starts.
    local start_limit=$((timeout_s + JUDGE_START_SLACK))
    local limit=$((JUDGE_STARTS * (start_limit + JUDGE_START_SLACK)))

    sandbox_command machine "${machine_folders[@]}" -- bash "$work/tools/try-sandbox.sh" session start \
        "$work" "$arch" "$d_type" "$e_type" "$start_limit" -- \
        "$JUDGE_OUTPUT_DRIVE:\\request" "$JUDGE_OUTPUT_DRIVE:\\record"
    # The controller holds the start's deadline itself (try-sandbox.sh
    # make_start), so that it can count what is alive at it.
    write_argv "$work/control/start.argv"
    sandbox_command judge "${judge_folders[@]}" -- bash "$work/tools/try-sandbox.sh" session judge \
        "$work" "$arch" "$d_type" "$e_type" "$limit" -- "${arguments[@]}"
    write_argv "$work/control/judge.argv"
    layered_command bash "$work/tools/try-sandbox.sh" control "$work"
    run_guarded "${jail[@]}"
    # The verdict is the judge's sandbox's exit status, which the controller
    # passes on and only the judge's session decides; its status file, which
    # it writes last, must say the same. A sandbox that was stopped, or a
    # session that was, ends otherwise.
    local written="" status_file=$work/judge/status
    [ -L "$status_file" ] || [ ! -f "$status_file" ] || written=$(head -c 8 "$status_file")
    case $guarded_status:$written in
        0:0 | 1:1 | 2:2) status=$guarded_status ;;
        *)
            local file_says="is missing"
            [ -z "$written" ] || file_says="says \"$written\""
            cannot_try "no verdict: the judge's sandbox ended with status $guarded_status, and its status file $file_says: the judge was stopped, or the sandbox could not be laid (see above)" ;;
    esac
}

# deliver_output: what the judge wrote for the caller, the JUnit report and
# the screenshots that the controller took from the starts' sandboxes, copied
# without following a link. Nothing of the medium ran where they lie.
deliver_output() {
    local output=$work/judge/output
    if [ -n "$junit" ]; then
        local report=$output/junit.xml
        if [ -f "$report" ] && [ ! -L "$report" ]; then
            cp -P -- "$report" "$junit" || cannot_try "cannot write $junit from the judge's report"
        elif [ "$status" -ne 2 ]; then
            cannot_try "the judge wrote no JUnit report"
        else
            write_error_junit "the medium could not be tried; see try-medium.sh's messages"
        fi
    fi
    [ "$screens" != "$output/screens" ] || return 0
    local taken=()
    mapfile -d '' taken < <(find "$output/screens" -mindepth 1 -maxdepth 1 -type f -name '*.png' -print0)
    [ ${#taken[@]} -gt 0 ] || return 0
    mkdir -p "$screens" && cp -P -- "${taken[@]}" "$screens/" || cannot_try "cannot copy the screenshots to $screens"
    note "Screenshots: $screens"
}

# --- 6. The end ----------------------------------------------------------------

finish() {
    stop_session
    if [ -n "$work" ]; then
        if [ "$keep" = yes ]; then
            echo "Kept: $work: the machine's prefix in $work/machine/prefix (WINEPREFIX=$work/machine/prefix wine ...), the media's copies, the judge's output in $work/judge/output" >&2
        else
            remove_tree "$work"
        fi
    fi
    remove_tree "$staging"
    [ -z "$named_screens" ] || rmdir "$named_screens" 2>/dev/null
}

# Ctrl-C, SIGTERM, SIGHUP: the run stops, everything is cleaned up, and the
# script ends by the same signal, as the caller's shell expects.
on_signal() {
    trap - INT TERM HUP
    echo "try-medium.sh: stopped by SIG$1; cleaning up" >&2
    finish
    trap - EXIT
    kill -s "$1" $$
    exit 2
}

main() {
    # What the tool and its judge agree on, and the launcher's own names.
    local settings
    for settings in judge.env launcher.env signature.env; do
        [ -f "$tool_dir/$settings" ] || cannot_try "no $settings beside $self"
        # shellcheck source=/dev/null
        source "$tool_dir/$settings"
    done
    parse_options "$@"
    check_options
    find_programs
    find_parts
    if [ "$(id -u)" -eq 0 ]; then
        run_as=$(id -u "$sandbox_user"):$(id -g "$sandbox_user") run_name=$sandbox_user ||
            cannot_try "there is no user $sandbox_user, as whom the medium would run: the tool does not run it as root"
        as_runner=(setpriv --reuid="${run_as%%:*}" --regid="${run_as##*:}" --clear-groups --inh-caps=-all)
    fi
    check_sandbox
    trap finish EXIT
    trap 'on_signal INT' INT
    trap 'on_signal TERM' TERM
    trap 'on_signal HUP' HUP
    lay_machine
    run_judge
    deliver_output
    exit "$status"
}

main "$@"
