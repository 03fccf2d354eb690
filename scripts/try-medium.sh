#!/usr/bin/env bash
# Tries a medium under Wine as a new machine would see it, and says whether
# it behaves: try-medium.sh --help tells how.
set -uo pipefail

usage() {
    cat <<'EOF'
usage: try-medium.sh [OPTION]... MEDIUM

Tries the medium in the folder MEDIUM (quorvin.exe, quorvin.ini, setup.exe and
usually autorun.inf) under Wine, on a fresh throwaway Wine prefix and a copy of
the medium, in these steps:
  1 first start    on a clean machine: the installer runs, and afterwards
                   quorvin-check says the launcher ends at once, with Restart
                   gone
  2 second start   the same start again: nothing runs, the key is unchanged
  3 not elevated   the start as autorun and shortcuts start it under User
                   Account Control (a per-machine key with the access list
                   Windows gives it): nothing runs
  4 newer medium   with --newer: MEDIUM2's installer runs, and afterwards the
                   machine is current for MEDIUM2's command tail
Each step shows quorvin-check's decision first, then the programs that ran as
far as Wine tells, and the installation key's values after the step.

  --tail /MARKER      the command tail; default: autorun.inf's open= line
  --newer MEDIUM2     step 4 with MEDIUM2 (its tail from its autorun.inf)
  --arch win32        a 32-bit prefix; default: win64
  --timeout SECONDS   the longest a start may take, 120 by default; a start
                      that takes longer is stopped (the installer waits for
                      input)
  --keep              keep the prefix and the copies, and say where
  --quiet             print only the summary table
  --prefix-from DIR   copy the prefix from DIR rather than creating one, which
                      takes 10-20 s: a fresh prefix of the same --arch where
                      nothing was installed (WINEPREFIX=DIR wineboot -i); the
                      environment variable TRY_MEDIUM_PREFIX_FROM does the same
  --help              this text

MEDIUM is never changed, and your own Wine prefix is never touched. Needs
Debian or Ubuntu with Wine, and try-start.exe and wine.env beside this script,
quorvin-check.exe beside it or one folder up, as in the package.
Exit status: 0 when every step passed, 1 when one failed, 2 for bad usage.
EOF
}

tool_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# bad_usage MESSAGE: says what is wrong and ends with status 2.
bad_usage() {
    echo "try-medium.sh: $*" >&2
    echo "Try 'try-medium.sh --help'." >&2
    exit 2
}

medium="" newer="" tail="" arch=win64 timeout_s=120 keep=no quiet=no
prefix_from=${TRY_MEDIUM_PREFIX_FROM:-}
while [ $# -gt 0 ]; do
    case $1 in
        --tail | --newer | --arch | --timeout | --prefix-from)
            [ $# -ge 2 ] || bad_usage "$1 needs a value"
            case $1 in
                --tail) tail=$2 ;;
                --newer) newer=$2 ;;
                --arch) arch=$2 ;;
                --timeout) timeout_s=$2 ;;
                --prefix-from) prefix_from=$2 ;;
            esac
            shift 2
            ;;
        --keep) keep=yes; shift ;;
        --quiet) quiet=yes; shift ;;
        --help | -h) usage; exit 0 ;;
        -*) bad_usage "unknown option $1" ;;
        *)
            [ -z "$medium" ] || bad_usage "one MEDIUM only"
            medium=$1
            shift
            ;;
    esac
done
[ -n "$medium" ] || bad_usage "no MEDIUM given"
case $arch in win64 | win32) ;; *) bad_usage "--arch is win32 or win64, not '$arch'" ;; esac
[[ $timeout_s =~ ^[1-9][0-9]*$ ]] || bad_usage "--timeout takes whole seconds, not '$timeout_s'"
[[ -z $tail || $tail == /* ]] || bad_usage "--tail begins with /, as in /2026.03.14"

# check_medium DIR: fails with status 2 unless DIR holds what a medium needs.
check_medium() {
    [ -d "$1" ] || bad_usage "$1 is not a folder"
    local file
    for file in quorvin.exe quorvin.ini setup.exe; do
        [ -f "$1/$file" ] || bad_usage "$1 holds no $file"
    done
}

# open_line DIR: the command line that DIR/autorun.inf's open= starts, as is.
open_line() {
    [ -f "$1/autorun.inf" ] || return 1
    awk '{ sub(/\r$/, "") }
         tolower($0) ~ /^\[/ { section = tolower($0) }
         section == "[autorun]" && tolower(substr($0, 1, 5)) == "open=" { print substr($0, 6); found = 1; exit }
         END { exit !found }' "$1/autorun.inf"
}

# medium_command_line DIR TAIL: the launcher's command line for DIR: quorvin.exe
# and TAIL, or autorun.inf's open= line when TAIL is empty.
medium_command_line() {
    if [ -n "$2" ]; then
        printf 'quorvin.exe %s' "$2"
        return
    fi
    local line
    line=$(open_line "$1") || bad_usage "$1 has no autorun.inf with an open= line; give --tail /MARKER"
    shopt -s nocasematch
    [[ $line == quorvin.exe* ]] || bad_usage "$1/autorun.inf does not start quorvin.exe: open=$line"
    shopt -u nocasematch
    printf '%s' "$line"
}

# tail_of COMMANDLINE: the command tail that the launcher takes from it.
tail_of() {
    local rest=${1:11}
    printf '%s' "${rest#"${rest%%[! ]*}"}"
}

check_medium "$medium"
[ -z "$newer" ] || check_medium "$newer"
command_line=$(medium_command_line "$medium" "$tail") || exit
tail=$(tail_of "$command_line")
newer_line=""
if [ -n "$newer" ]; then
    newer_line=$(medium_command_line "$newer" "") || exit
fi

helper=$tool_dir/try-start.exe
check=""
for candidate in "$tool_dir/quorvin-check.exe" "$tool_dir/../quorvin-check.exe"; do
    [ -f "$candidate" ] && check=$(cd "$(dirname "$candidate")" && pwd)/quorvin-check.exe && break
done
[ -f "$helper" ] || bad_usage "no try-start.exe beside $0"
[ -f "$tool_dir/wine.env" ] || bad_usage "no wine.env beside $0"
[ -n "$check" ] || bad_usage "no quorvin-check.exe beside $0 or one folder up"
if ! command -v wine >/dev/null || ! command -v wineserver >/dev/null; then
    cat >&2 <<'EOF'
try-medium.sh: Wine is missing. On Debian or Ubuntu, as root:
  dpkg --add-architecture i386 && apt-get update && apt-get install wine wine32:i386
EOF
    [ "$arch" = win32 ] || echo "  (and wine64 for a 64-bit prefix)" >&2
    exit 2
fi

# The environment of every Windows program below: the package's wine.env
# (NAME=VALUE sets a variable, a bare NAME removes it) and the throwaway prefix.
while IFS= read -r line; do
    case $line in
        '' | '#'*) ;;
        *=*) export "${line%$'\r'}" ;;
        *) unset "${line%$'\r'}" ;;
    esac
done <"$tool_dir/wine.env"

work=$(mktemp -d "${TMPDIR:-/tmp}/try-medium.XXXXXX")
export WINEPREFIX=$work/prefix
log=$work/wine.log
keeper=""
finish() {
    [ -z "$keeper" ] || kill "$keeper" 2>/dev/null
    timeout 30 wineserver -k >/dev/null 2>&1
    timeout 60 wineserver -w >/dev/null 2>&1
    if [ $keep = yes ]; then
        echo "Kept: the prefix $WINEPREFIX, the media in $work (WINEPREFIX=$WINEPREFIX wine ...)"
    else
        rm -rf "$work"
    fi
}
trap finish EXIT

say() { [ $quiet = yes ] || printf '%s\n' "$@"; }

# The prefix: a copy of a kept one, or a fresh one of the architecture asked for.
if [ -n "$prefix_from" ]; then
    [ -f "$prefix_from/system.reg" ] || bad_usage "$prefix_from is no Wine prefix"
    cp -a "$prefix_from" "$WINEPREFIX"
else
    say "Creating a $arch Wine prefix in $WINEPREFIX ..."
    if ! WINEARCH=$arch timeout 240 wineboot -i </dev/null >>"$log" 2>&1 || ! timeout 120 wineserver -w >>"$log" 2>&1; then
        echo "try-medium.sh: creating the Wine prefix failed:" >&2
        cat "$log" >&2
        exit 2
    fi
fi
got=win32
[ -d "$WINEPREFIX/drive_c/windows/syswow64" ] && got=win64
[ "$got" = "$arch" ] || bad_usage "the prefix is $got, not the $arch asked for"
timeout 30 wineserver -p >>"$log" 2>&1
# Wine's desktop, up before any start, stays outside the starts' jobs.
wine "$helper" keep </dev/null >>"$log" 2>&1 &
keeper=$!

# The copies of the media, which the starts use as their current folders.
cp -r "$medium" "$work/medium"
[ -z "$newer" ] || cp -r "$newer" "$work/newer"

winpath() { printf 'Z:%s' "${1//\//\\}"; }

# helper COMMAND...: try-start.exe, its report in $work/helper.out and
# Wine's trace of process starts in $work/trace.
helper() {
    WINEDEBUG=+process timeout $((timeout_s + 60)) wine "$helper" "$@" </dev/null \
        >"$work/helper.out" 2>"$work/trace"
    tr -d '\r' <"$work/helper.out" >"$work/helper.txt"
}

# The processes of the last start, one a line: IMAGE<TAB>COMMANDLINE, the
# launcher first. The job names the processes; where one was gone before it
# could be asked, Wine's trace of process starts names it.
processes() {
    awk -F '\t' '
        function hex(digits,    value, i) {
            for (i = 1; i <= length(digits); i++)
                value = value * 16 + index("0123456789abcdef", substr(digits, i, 1)) - 1
            return value
        }
        FNR == NR {
            if (match($0, /NtCreateUserProcess .* image L".*" cmdline L".*" parent/)) {
                line = $0
                sub(/.* image L"/, "", line)
                image = line; sub(/" cmdline L".*/, "", image)
                command = line; sub(/^.*" cmdline L"/, "", command); sub(/" parent.*$/, "", command)
                gsub(/\\\\/, "\\", image); gsub(/\\\\/, "\\", command); gsub(/\\"/, "\"", command)
                thread = $0; sub(/:.*/, "", thread)
                pending[thread] = image "\t" command
            } else if (match($0, /NtCreateUserProcess L".*" pid [0-9a-f]+ tid/)) {
                thread = $0; sub(/:.*/, "", thread)
                pid = $0; sub(/.* pid /, "", pid); sub(/ .*/, "", pid)
                traced[hex(pid) ""] = pending[thread]
            }
            next
        }
        /^started / {
            split($1, head, " ")
            image = substr($1, length(head[1] head[2]) + 3)
            command = $2
            if ((image == "?" || command == "") && (head[2] in traced)) {
                split(traced[head[2]], t, "\t")
                if (image == "?") image = t[1]
                if (command == "") command = t[2]
            }
            print image "\t" command
        }' "$work/trace" "$work/helper.txt"
}

# The result of the last start: "exit CODE", "timeout MS" or "error ...".
outcome() { grep -E '^(exit|timeout|error) ' "$work/helper.txt" | tail -n 1; }

# ask_check DIR COMMANDLINE AS: quorvin-check's report for that start in
# $work/check.txt and its exit status in $check_status (empty: it did not end).
ask_check() {
    local dir=$1 line="quorvin-check.exe ${2:11}"
    helper check 30000 "$3" "$(winpath "$work/check.out")" "$(winpath "$check")" "$(winpath "$dir")" "$line"
    tr -d '\r' <"$work/check.out" >"$work/check.txt" 2>/dev/null
    check_status=$(sed -n 's/^exit //p' "$work/helper.txt")
    decision=$(sed -n 's/^decision *//p' "$work/check.txt")
    say "quorvin-check.exe $(tail_of "$2")"
    say "  decides: ${decision:-(no decision: $(outcome))}"
}

# launch DIR COMMANDLINE AS: the launcher's start; its processes in $ran,
# one a line, the launcher left out, and what ended it in $ended.
launch() {
    helper run $((timeout_s * 1000)) "$3" "$(winpath "$1/quorvin.exe")" "$(winpath "$1")" "$2"
    ended=$(outcome)
    ran=$(processes | tail -n +2)
    left=$(sed -n 's/^left-behind [0-9]* //p' "$work/helper.txt")
    say "quorvin.exe $(tail_of "$2") ($3)"
    if [ -z "$ran" ]; then
        say "  ran: nothing"
    else
        while IFS=$'\t' read -r image command; do
            say "  ran: ${image##*\\}   $command"
        done <<<"$ran"
    fi
    [ -z "$left" ] || say "  still running when the launcher ended (ended now): ${left//$'\n'/, }"
    say "  ${ended/#exit/exit status}"
}

# The installation key's values in each place the launcher might look, in
# $work/values; the 64-bit view is shown only where it holds the key.
reg_key=""
show_values() {
    local hive view listing
    : >"$work/values"
    for place in HKLM:32 HKLM:64 HKCU:; do
        hive=${place%:*} view=${place#*:}
        [ "$view" = 64 ] && [ "$arch" = win32 ] && continue
        if listing=$(timeout 30 wine reg query "$hive\\$reg_key" ${view:+/reg:$view} </dev/null 2>/dev/null); then
            listing=$(tr -d '\r' <<<"$listing" | sed -n 's/^    \(.*\)$/  \1/p')
            listing=${listing:-  (no values)}
        else
            listing="  (no key)"
        fi
        printf '%s\\%s%s:\n%s\n' "$hive" "$reg_key" "${view:+ (${view}-bit view)}" "$listing" >>"$work/values"
        [ "$listing" = "  (no key)" ] && [ "$view" = 64 ] && continue
        say "$hive\\$reg_key${view:+ (${view}-bit view)}:" "$listing"
    done
}

# Why a machine is not current after an install, in the guide's words, from
# quorvin-check's report.
cause_not_current() {
    if grep -q 'does not begin with "2"' "$work/check.txt"; then
        echo 'the marker does not begin with "2" ("Choosing the marker")'
    elif grep -q '64-bit registry view holds' "$work/check.txt"; then
        echo 'the marker went to the 64-bit view ("The 64-bit pitfall")'
    elif grep -qE '^marker +none' "$work/check.txt"; then
        echo 'the marker was never written ("What the installer must write")'
    else
        echo "quorvin-check: $decision (\"When it does not do what you expect\")"
    fi
}

# cause_of_start: why a start failed, when it did not end by itself in time
# or left processes behind; empty otherwise.
cause_of_start() {
    if [[ $ended == timeout* ]]; then
        echo "the installer waited for input: the start took longer than $timeout_s s and was stopped (\"The hidden run and the second run\": /h must install without asking)"
    elif [ -n "$left" ]; then
        echo "the installer left processes behind (${left//$'\n'/, }): the launcher waits only for setup.exe itself"
    elif [[ $ended != exit* ]]; then
        echo "try-start.exe could not start the launcher: $ended"
    fi
}

restart_set() { grep -qE '^Restart +REG_DWORD.* = 1$' "$work/check.txt"; }

steps=() results=()
failed=no
# record NAME [FAILURE CAUSE]: the step's result.
record() {
    steps+=("$1")
    if [ $# -eq 1 ]; then
        results+=("passed")
        say "passed"
    else
        results+=("FAILED: $2; likely cause: $3")
        say "FAILED: $2" "likely cause: $3"
        failed=yes
    fi
    say ""
}

heading() { say "== Step $1"; }

# installer_ran STEP: after a start that must run the installer, records STEP
# as failed, and answers 1, when the start did not end as it should or ran
# nothing.
installer_ran() {
    local cause
    cause=$(cause_of_start)
    if [ -n "$cause" ]; then
        show_values
        record "$1" "the start did not end as it should" "$cause"
        return 1
    fi
    if [ -z "$ran" ]; then
        show_values
        record "$1" "the installer did not run" "quorvin-check: $decision"
        return 1
    fi
}

# step_first: the first start on a clean machine.
step_first() {
    heading "1: first start on a clean machine"
    ask_check "$work/medium" "$command_line" elevated
    # The report doubles a backslash and writes a quote as \x22.
    reg_key=$(sed -n 's/^  RegKey *"\(.*\)"$/\1/p' "$work/check.txt" |
        LC_ALL=C sed -e 's/\\\\/\x01/g' -e 's/\\x22/"/g' -e 's/\x01/\\/g')
    launch "$work/medium" "$command_line" elevated
    installer_ran "first start" || return
    say "afterwards:"
    ask_check "$work/medium" "$command_line" elevated
    show_values
    cp "$work/values" "$work/values.first"
    if [ "$check_status" != 0 ]; then
        record "first start" "afterwards the launcher would not end at once with $tail" "$(cause_not_current)"
    elif restart_set; then
        record "first start" "Restart is still 1 after the installation" \
            'Restart never cleared: the second run must delete it ("The hidden run and the second run")'
    else
        record "first start"
    fi
}

# step_again: the same start once more.
step_again() {
    heading "2: the same start again"
    ask_check "$work/medium" "$command_line" elevated
    launch "$work/medium" "$command_line" elevated
    show_values
    local cause
    cause=$(cause_of_start)
    if [ -n "$cause" ]; then
        record "second start" "the start did not end as it should" "$cause"
    elif [ -n "$ran" ]; then
        record "second start" "a program ran" "$(cause_not_current)"
    elif ! cmp -s "$work/values" "$work/values.first"; then
        record "second start" "the key changed" "something else wrote the installation key"
    else
        record "second start"
    fi
}

# step_not_elevated: the start as autorun and shortcuts start it on Windows
# with User Account Control.
step_not_elevated() {
    heading "3: started not elevated, as autorun and shortcuts start it"
    if grep -qE '^key HKLM .*this is the installation key' "$work/check.txt"; then
        helper protect HKLM "$reg_key"
        say "HKLM\\$reg_key given the access list of a per-machine installation"
        [ "$(outcome)" = "" ] || say "  $(outcome)"
    fi
    ask_check "$work/medium" "$command_line" filtered
    launch "$work/medium" "$command_line" filtered
    show_values
    local cause
    cause=$(cause_of_start)
    if [ -n "$cause" ]; then
        record "not elevated" "the start did not end as it should" "$cause"
    elif [ -n "$ran" ]; then
        record "not elevated" "a program ran" \
            "quorvin-check, not elevated: $decision (\"Per machine or per user\")"
    else
        record "not elevated"
    fi
}

# step_newer: MEDIUM2's start.
step_newer() {
    heading "4: a newer medium"
    local newer_tail
    newer_tail=$(tail_of "$newer_line")
    ask_check "$work/newer" "$newer_line" elevated
    launch "$work/newer" "$newer_line" elevated
    installer_ran "newer medium" || return
    say "afterwards:"
    ask_check "$work/newer" "$newer_line" elevated
    show_values
    if [ "$check_status" != 0 ]; then
        record "newer medium" "afterwards the launcher would not end at once with $newer_tail" "$(cause_not_current)"
    elif restart_set; then
        record "newer medium" "Restart is still 1 after the installation" \
            'Restart never cleared: the second run must delete it ("The hidden run and the second run")'
    else
        record "newer medium"
    fi
}

say "Trying $medium with the command tail \"$tail\" in a $arch prefix"
say ""
planned=(step_first step_again step_not_elevated)
names=("first start" "second start" "not elevated")
if [ -n "$newer" ]; then
    planned+=(step_newer)
    names+=("newer medium")
fi
for ((i = 0; i < ${#planned[@]}; i++)); do
    if [ $failed = yes ]; then
        steps+=("${names[i]}")
        results+=("not tried")
        continue
    fi
    "${planned[i]}"
done

printf '%-14s %s\n' "step" "result"
for ((i = 0; i < ${#steps[@]}; i++)); do
    printf '%-14s %s\n' "${steps[i]}" "${results[i]}"
done
[ $failed = no ]
status=$?
exit $status
