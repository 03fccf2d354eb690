#!/usr/bin/env bash
# Signs a Windows program, any of those we ship, with Authenticode:
# sign.sh PKCS12 PASSWORD_FILE IN OUT writes the signed copy of IN to OUT.
# The password is read from its file by osslsigncode itself, so it never
# appears on a command line, in the build's cache or in a log.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: $0 PKCS12 PASSWORD_FILE IN OUT" >&2
    exit 2
fi
pkcs12=$1 password_file=$2 in=$3 out=$4
for f in "$pkcs12" "$password_file" "$in"; do
    if [ ! -f "$f" ]; then
        echo "sign.sh: no such file: $f" >&2
        exit 2
    fi
done

mkdir -p "$(dirname "$out")"
rm -f "$out"
osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 \
    -n "Quorvin" -in "$in" -out "$out"
