#!/usr/bin/env bash
# Makes the release package and its checksum file:
#   package.sh SOURCE_DIR VERSION ZIP PROGRAM...
# ZIP is the package to write; SHA256SUMS, naming it, is written beside it.
# The PROGRAMs (quorvin.exe and quorvin-check.exe, signed or not) go first.
#
# At the root of the package: the programs, the sample quorvin.ini and
# autorun.inf, README.txt (the deployment guide out of README.md), LICENSE.txt,
# and the NSIS example under examples/nsis/. Text files, known by their
# extension, get CRLF line ends; anything else is copied as it is.
#
# The same sources give the same bytes from any folder, under any umask and in
# any time zone: the entries come in a fixed order, every file is dated 00:00
# on the version's release date in CHANGELOG.md (zip times have no time zone),
# permissions are fixed, and no extra fields (owner, access time) are stored.
set -euo pipefail

if [ $# -lt 4 ]; then
    echo "usage: $0 SOURCE_DIR VERSION ZIP PROGRAM..." >&2
    exit 2
fi
source_dir=$1 version=$2 zip=$3
shift 3
programs=("$@")
nsis_example=examples/nsis

missing=()
for f in "${programs[@]}" "$source_dir/README.md" \
         "$source_dir/LICENSE" "$source_dir/examples/quorvin.ini" "$source_dir/examples/autorun.inf"; do
    [ -f "$f" ] || missing+=("$f")
done
if [ -z "$(find "$source_dir/$nsis_example" -type f 2>/dev/null)" ]; then
    missing+=("the NSIS example, $source_dir/$nsis_example/")
fi
if [ ${#missing[@]} -ne 0 ]; then
    printf 'package.sh: cannot make the package; missing:\n' >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi
release_date=$(bash "$source_dir/scripts/release-date.sh" "$version" "$source_dir/CHANGELOG.md")

mkdir -p "$(dirname "$zip")"
stage=$(mktemp -d "$(dirname "$zip")/package.XXXXXX")
trap 'rm -rf "$stage"' EXIT

# Any line end in, CRLF out, the last line included.
to_crlf() { awk '{ sub(/\r$/, ""); printf "%s\r\n", $0 }' "$1" >"$2"; }

# The deployment guide is the user's part of README.md: the title and opening
# paragraphs (everything above the first "## " heading), then everything from
# "## Deploying it" up to "## Building by hand", where the sections for those
# who build the launcher begin. Sections added in between belong to the guide.
guide() {
    awk '
        /^## / && !seen_heading { seen_heading = 1; keep = 0 }
        !seen_heading { keep = 1 }
        $0 == "## Deploying it" { keep = 1; found_start = 1 }
        $0 == "## Building by hand" { keep = 0; found_end = 1 }
        # One blank line between paragraphs, none at either end.
        keep && $0 == "" { blank = printed }
        keep && $0 != "" { if (blank) print ""; blank = 0; print; printed = 1 }
        END { if (!found_start || !found_end) exit 3 }
    ' "$1"
}
if ! guide "$source_dir/README.md" >"$stage/guide.md"; then
    echo "package.sh: README.md lacks \"## Deploying it\" or \"## Building by hand\";" \
         "the guide for README.txt is what lies between them" >&2
    exit 1
fi
mkdir -p "$stage/root"
to_crlf "$stage/guide.md" "$stage/root/README.txt"
# Notepad reads UTF-8 right when a byte-order mark says so.
if LC_ALL=C grep -q '[^[:print:][:space:]]' "$stage/root/README.txt"; then
    { printf '\xef\xbb\xbf'; cat "$stage/root/README.txt"; } >"$stage/guide.bom"
    mv "$stage/guide.bom" "$stage/root/README.txt"
fi
to_crlf "$source_dir/LICENSE" "$stage/root/LICENSE.txt"
to_crlf "$source_dir/examples/quorvin.ini" "$stage/root/quorvin.ini"
to_crlf "$source_dir/examples/autorun.inf" "$stage/root/autorun.inf"
entries=()
for program in "${programs[@]}"; do
    cp "$program" "$stage/root/"
    entries+=("$(basename "$program")")
done
entries+=(quorvin.ini autorun.inf README.txt LICENSE.txt)
while IFS= read -r file; do
    mkdir -p "$stage/root/$(dirname "$file")"
    case $file in
        *.nsi | *.nsh | *.txt | *.md | *.ini | *.inf | *.reg | *.bat | *.cmd)
            to_crlf "$source_dir/$file" "$stage/root/$file" ;;
        *) cp "$source_dir/$file" "$stage/root/$file" ;;
    esac
    entries+=("$file")
done < <(cd "$source_dir" && find "$nsis_example" -type f | LC_ALL=C sort)

for entry in "${entries[@]}"; do
    case $entry in
        *.exe) chmod 0755 "$stage/root/$entry" ;;
        *) chmod 0644 "$stage/root/$entry" ;;
    esac
    touch -d "$release_date 00:00:00 UTC" "$stage/root/$entry"
done

# zip stores local time: in UTC that is the release date's midnight anywhere.
# -X leaves out the owner and the extra time stamps, -D the folder entries,
# whose dates and permissions would come from the file system.
(cd "$stage/root" && printf '%s\n' "${entries[@]}" | TZ=UTC zip -q -X -D -9 "$stage/package.zip" -@)
mv "$stage/package.zip" "$zip"
(cd "$(dirname "$zip")" && sha256sum "$(basename "$zip")" >SHA256SUMS)
echo "$zip: ${#entries[@]} files, $(stat -c %s "$zip") bytes"
