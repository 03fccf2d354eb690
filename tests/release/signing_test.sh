#!/usr/bin/env bash
# Signs the shipped programs the documented way, with a throwaway self-signed
# code-signing certificate: a build of its own configured with the signing
# options makes the package. Verifies both programs' signatures in signed/ and
# in the package, checks that the password shows up nowhere in the build's
# output or tree, and runs the signed launcher from the package under Wine.
# Usage: signing_test.sh SOURCE_DIR PACKAGE_NAME STANDIN_SETUP_EXE WINEPREFIX WORK_DIR
set -euo pipefail

source_dir=$1 package=$2 standin=$3 prefix=$4 work=$5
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

# --verbose shows every command line that the build runs.
{
    cmake -S "$source_dir" -B build -DQUORVIN_SANITIZERS=OFF \
        -DQUORVIN_SIGN_PKCS12="$work/signing.p12" -DQUORVIN_SIGN_PASSWORD_FILE="$work/password.txt" &&
        cmake --build build --target package --verbose -j"$(nproc)"
} >build.log 2>&1 || {
    cat build.log
    echo "FAIL: building the package with the signing options"
    exit 1
}
mkdir package
unzip -q "build/$package" -d package
for program in quorvin.exe quorvin-check.exe; do
    for signed in build/signed/$program package/$program; do
        osslsigncode verify -CAfile certificate.pem -in "$signed" >verify.log 2>&1 || {
            cat verify.log
            echo "FAIL: the signature of $signed does not verify"
            exit 1
        }
    done
done
if grep -rlF "$password" build.log verify.log build; then
    echo "FAIL: the password appears in the files above"
    exit 1
fi

# The signed program still does its job: with no settings and no marker, one
# run of the installer with /h.
media=$work/media
mkdir -p "$media"
cp package/quorvin.exe "$media/quorvin.exe"
cp "$standin" "$media/setup.exe"
source "$source_dir/tools/wine/wine-session.sh"
use_wine_prefix "$prefix"
status=0
(cd "$media" && timeout 60 wine quorvin.exe /1.0 </dev/null >/dev/null 2>&1) || status=$?
log=$(tr -d '\r' <"$media/setup.log" 2>/dev/null || true)
if [ "$status" -ne 0 ] || [ "$log" != $'start [/h]\nend [/h]' ]; then
    echo "FAIL: signed quorvin.exe exited with $status; installer log: ${log:-none}"
    exit 1
fi
echo "package with signed programs: signatures verified, quorvin.exe $(stat -c %s package/quorvin.exe) bytes, runs under Wine"
rm -rf "$work"
