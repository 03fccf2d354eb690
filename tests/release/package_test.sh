#!/usr/bin/env bash
# Checks the release package as a user gets it: SHA256SUMS matches the zip;
# unpacked into a fresh folder it holds exactly the files it should, the text
# files with CRLF line ends; its NSIS example builds there with makensis (the
# MAKENSIS of the environment, or the one on the PATH) on the include that
# the package holds; and the unpacked folder works as a medium under
# Wine, with the stand-in installer as setup.exe: the first start as
# autorun.inf says runs the installer hidden and then once more, the second
# runs nothing, and quorvin-check.exe foretells each.
# Its tools/ is the one that the build lays (TOOLS_DIR), file for file and
# byte for byte.
# Usage: package_test.sh SOURCE_DIR ZIP STANDIN_SETUP_EXE WINEPREFIX WORK_DIR TOOLS_DIR
set -euo pipefail

source_dir=$1 zip=$2 standin=$3 prefix=$4 work=$5 tools=$6
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

(cd "$(dirname "$zip")" && sha256sum --check --quiet SHA256SUMS) || fail "SHA256SUMS does not match $zip"
grep -q " $(basename "$zip")\$" "$(dirname "$zip")/SHA256SUMS" || fail "SHA256SUMS does not name $(basename "$zip")"

rm -rf "$work"
media=$work/unpacked
mkdir -p "$media"
unzip -q "$zip" -d "$media"

expected=$( (printf '%s\n' quorvin.exe quorvin-check.exe quorvin.ini autorun.inf start.cmd README.txt LICENSE.txt \
                          CHANGELOG.txt
             cd "$source_dir" && find examples/nsis examples/wix examples/inno -type f
             cd "$tools" && find . -type f | sed 's|^\./|tools/|') | LC_ALL=C sort)
unpacked=$(cd "$media" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$unpacked" = "$expected" ] || fail "the package holds:"$'\n'"$unpacked"$'\n'"rather than:"$'\n'"$expected"

# Every line of the text files ends in CR LF, the last one included.
for file in README.txt LICENSE.txt CHANGELOG.txt quorvin.ini autorun.inf start.cmd; do
    [ -f "$media/$file" ] || continue
    if [ "$(grep -c $'\r$' "$media/$file")" -ne "$(wc -l <"$media/$file")" ] ||
       [ -n "$(tail -c 1 "$media/$file")" ]; then
        fail "$file has lines that do not end in CR LF"
    fi
done
for pair in LICENSE.txt:LICENSE CHANGELOG.txt:CHANGELOG.md quorvin.ini:examples/quorvin.ini \
            autorun.inf:examples/autorun.inf start.cmd:examples/start.cmd; do
    shipped=${pair%%:*} source=${pair#*:}
    [ "$(tr -d '\r' <"$media/$shipped")" = "$(cat "$source_dir/$source")" ] ||
        fail "$shipped is not $source"
done
# The tools are those that the build lays and runs in its tests, byte for
# byte; the shell scripts are shipped as they are (bash reads no CR LF, and a
# script must start as it is), and executable.
diff -r "$tools" "$media/tools" >/dev/null || fail "tools/ is not the build's $tools"
for script in "$media"/tools/*.sh; do
    [ -x "$script" ] || fail "tools/$(basename "$script") is not executable"
    ! grep -q $'\r' "$script" || fail "tools/$(basename "$script") has CR LF line ends"
done
# Each of them, and each of their settings files that has a source (the
# build writes launcher.env), is that source as it is.
while IFS= read -r script; do
    name=${script#"$media/"}
    source=$(cd "$source_dir" && find . -path './build*' -prune -o -type f -name "$(basename "$script")" -print |
                 head -n 1)
    if [ -z "$source" ]; then
        [[ $name != *.sh ]] || fail "$name has no source"
    else
        cmp -s "$script" "$source_dir/$source" || fail "$name is not its source $source as it is"
    fi
done < <(find "$media/tools" -type f \( -name '*.sh' -o -name '*.env' \))
# README.txt is README.md's title with the version and its opening, then the
# deployment guide whole: its headings are README.md's first and every one of
# the guide's, so none of the sections for those who build the launcher.
version=$(basename "$zip" | sed -n 's/^quorvin-\(.*\)-win32\.zip$/\1/p')
headings() { grep -E '^#{1,6} ' || true; }
readme=$(tr -d '\r' <"$media/README.txt" | sed '1s/^\xef\xbb\xbf//')
shipped_headings=$(headings <<<"$readme")
expected_headings=$(headings <"$source_dir/README.md" | head -n 1 | sed "s/\$/ $version/"
                    headings <"$source_dir/docs/guide.md")
[ "$shipped_headings" = "$expected_headings" ] ||
    fail "README.txt's headings are:"$'\n'"$shipped_headings"$'\n'"rather than:"$'\n'"$expected_headings"
# Notepad shows it as it is: no line wider than 80 characters.
wide=$(awk 'length > 80 { print NR ": " $0 }' <<<"$readme")
[ -z "$wide" ] || fail "README.txt has lines wider than 80 characters:"$'\n'"$wide"
# Every file or folder of the package that the guide names is there.
while IFS= read -r named; do
    [ -e "$media/$named" ] || fail "README.txt names $named, which the package does not hold"
done < <(grep -oE '`(examples|tools)/[^` ]*`' <<<"$readme" | tr -d '`' | sort -u)
# The packaged text names only what the package holds: a name in it that
# the sources hold (a file or folder of SOURCE_DIR, a file's name, or a path
# below one of its top folders) must be in the package too, as that path, a
# path ending in it, or a file's name. Path-like names are those with a / or
# with an extension; web addresses are left out. The shell scripts are left
# out too: they also run from the sources, and name their layout.
source_files=$( (git -C "$source_dir" ls-files 2>/dev/null || {
                     cd "$source_dir" && find . -name .git -prune -o -name 'build*' -prune -o -type f -print |
                         sed 's|^\./||'
                 }) | LC_ALL=C sort -u)
while IFS= read -r file; do
    case $file in *.sh) continue ;; esac
    while IFS= read -r named; do
        fail "$file names $named, which is not in the package"
    done < <(tr -d '\r' <"$media/$file" | sed -E 's#[a-z]+://[^ )>`]*##g' |
        grep -oE '[A-Za-z0-9_.~-]+(/[A-Za-z0-9_.~-]*)+|[A-Za-z0-9_~-][A-Za-z0-9_.~-]*\.[A-Za-z][A-Za-z0-9]*' |
        sed -E 's/\.+$//' | LC_ALL=C sort -u |
        awk -v packaged="$unpacked" -v sources="$source_files" '
            function names(list, into,    n, i, parts, path, j, k) {
                n = split(list, parts, "\n")
                for (i = 1; i <= n; i++) {
                    path = parts[i]
                    into[path] = 1
                    k = split(path, steps, "/")
                    into[steps[k]] = 1
                    for (j = length(path); j > 0; j--)
                        if (substr(path, j, 1) == "/") {
                            into[substr(path, 1, j - 1)] = 1
                            into[substr(path, j + 1)] = 1
                        }
                    top[steps[1]] = 1
                }
            }
            BEGIN { names(packaged, inPackage); delete top; names(sources, inSources) }
            {
                name = $0
                sub(/\/$/, "", name)
                if (name == "" || name in inPackage) next
                first = name
                sub(/\/.*/, "", first)
                if (name in inSources || (index(name, "/") && first in top)) print name
            }')
done < <(grep -vE '\.exe$' <<<"$unpacked")
# The NSIS example builds where it lies, as the guide says, on the include
# beside it in the package: in examples/nsis/, a plain makensis setup.nsi.
(cd "$media/examples/nsis" && timeout 60 "${MAKENSIS:-makensis}" -V2 -DOUTFILE="$work/example-setup.exe" setup.nsi) \
    >"$work/example.makensis.log" 2>&1 ||
    fail "the package's examples/nsis/setup.nsi does not build there: $(cat "$work/example.makensis.log")"
# So does the Inno Setup example, on the include that the package keeps in
# tools/inno/: a plain ISCC setup.iss in examples/inno/ (ISCC and ISCC_PREFIX
# as tests/inno/iscc.sh takes them), which writes setup.exe there.
if bash "$source_dir/tests/inno/iscc.sh" "$media/examples/inno/setup.iss" >"$work/example.iscc.log" 2>&1; then
    [ -f "$media/examples/inno/setup.exe" ] || fail "ISCC wrote no setup.exe in the package's examples/inno/"
    rm -f "$media/examples/inno/setup.exe"
else
    fail "the package's examples/inno/setup.iss does not compile there: $(cat "$work/example.iscc.log")"
fi
if [ $failures -ne 0 ]; then
    exit 1
fi

# The unpacked folder as a medium, with the stand-in installer behind it.
source "$source_dir/scripts/sample-medium.sh"
source "$source_dir/tools/wine/wine-session.sh"
use_wine_prefix "$prefix"
sample_runner=$(dirname "$standin")/wine_runner.exe
cp "$standin" "$media/setup.exe"
write_sample_installer "$media"
tail=$(sample_command_tail "$media")
key=$(sample_value "$media/quorvin.ini" RegKey)
forget_installation "$key"
trap 'forget_installation "$key"' EXIT

# start NAME CHECK_STATUS INSTALLER_LOG: quorvin-check.exe, then quorvin.exe,
# both with the command tail of autorun.inf.
start() {
    local name=$1 expected_check=$2 expected_log=$3 check=0 status=0
    rm -f "$media/setup.log"
    (cd "$media" && timeout 60 wine quorvin-check.exe "$tail" </dev/null >"$work/$name.check" 2>&1) || check=$?
    [ "$check" -eq "$expected_check" ] ||
        fail "$name: quorvin-check.exe $tail exited with $check, not $expected_check: $(cat "$work/$name.check")"
    (cd "$media" && timeout 60 wine quorvin.exe "$tail" </dev/null >/dev/null 2>&1) || status=$?
    local log
    log=$(tr -d '\r' 2>/dev/null <"$media/setup.log" || true)
    [ "$status" -eq 0 ] || fail "$name: quorvin.exe $tail exited with $status"
    [ "$log" = "$expected_log" ] || fail "$name: installer log ${log:-empty}, expected ${expected_log:-empty}"
}
start "first start" 1 $'start [/h]\nend [/h]\nstart []\nend []'
start "second start" 0 ''

# start.cmd, as from a USB stick: started from another folder, it starts the
# launcher in its own folder with the medium's marker, and does not wait.
cmd_tail=$(tr -d '\r' <"$media/start.cmd" | sed -n 's/^start "" quorvin\.exe //p')
[ "$cmd_tail" = "$tail" ] || fail "start.cmd starts quorvin.exe with ${cmd_tail:-nothing}, not autorun.inf's $tail"
forget_installation "$key"
rm -f "$media/setup.log"
(cd / && timeout 60 wine cmd /c "$(windows_path "$media/start.cmd")" </dev/null >/dev/null 2>&1) ||
    fail "start.cmd failed"
expected_log=$'start [/h]\nend [/h]\nstart []\nend []'
for _ in $(seq 600); do
    [ "$(tr -d '\r' 2>/dev/null <"$media/setup.log")" != "$expected_log" ] || break
    sleep 0.1
done
log=$(tr -d '\r' 2>/dev/null <"$media/setup.log" || true)
[ "$log" = "$expected_log" ] || fail "start.cmd: installer log ${log:-empty}, expected the installer twice"

if [ $failures -ne 0 ]; then
    exit 1
fi
echo "$(basename "$zip"): $(wc -l <<<"$unpacked") files as listed; first start from it ran the installer twice, the second none, start.cmd twice again"
rm -rf "$work"
