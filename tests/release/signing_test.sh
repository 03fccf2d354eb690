#!/usr/bin/env bash
# Signs quorvin.exe the documented way with a throwaway self-signed
# code-signing certificate, verifies the signature, checks that the password
# shows up nowhere, and runs the signed launcher once under Wine.
# Usage: signing_test.sh SOURCE_DIR QUORVIN_EXE STANDIN_SETUP_EXE WINEPREFIX WORK_DIR
set -euo pipefail

source_dir=$1 exe=$2 standin=$3 prefix=$4 work=$5
rm -rf "$work"
mkdir -p "$work"
cd "$work"

password="throwaway-$RANDOM-$RANDOM"
printf '%s\n' "$password" >password.txt
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout key.pem -out certificate.pem \
    -subj "/CN=Quorvin Test Signing" -addext "extendedKeyUsage=codeSigning" \
    -addext "keyUsage=digitalSignature" >openssl.log 2>&1
openssl pkcs12 -export -inkey key.pem -in certificate.pem -out signing.p12 \
    -passout file:password.txt >>openssl.log 2>&1
rm key.pem

"$source_dir/scripts/sign.sh" signing.p12 password.txt "$exe" signed/quorvin.exe >sign.log 2>&1
osslsigncode verify -CAfile certificate.pem -in signed/quorvin.exe >verify.log 2>&1 || {
    cat verify.log
    echo "FAIL: the signature does not verify"
    exit 1
}
if grep -qF "$password" sign.log verify.log; then
    echo "FAIL: the password appears in the signing output"
    exit 1
fi

# The signed program still does its job: with no settings and no marker, one
# run of the installer with /h.
media=$work/media
mkdir -p "$media"
cp signed/quorvin.exe "$media/quorvin.exe"
cp "$standin" "$media/setup.exe"
source "$source_dir/scripts/wine-session.sh"
use_wine_prefix "$prefix"
status=0
(cd "$media" && timeout 60 wine quorvin.exe /1.0 </dev/null >/dev/null 2>&1) || status=$?
log=$(tr -d '\r' <"$media/setup.log" 2>/dev/null || true)
if [ "$status" -ne 0 ] || [ "$log" != $'start [/h]\nend [/h]' ]; then
    echo "FAIL: signed quorvin.exe exited with $status; installer log: ${log:-none}"
    exit 1
fi
echo "signed quorvin.exe: $(stat -c %s signed/quorvin.exe) bytes, signature verified, runs under Wine"
rm -rf "$work"
