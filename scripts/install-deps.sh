#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, and the npm
# package of the Inno Setup compiler, and nothing when they are all there
# already. Uses sudo when not run as root.
set -euo pipefail

packages=(
    cmake g++ libgtest-dev        # host build and unit tests
    g++-mingw-w64-i686-win32      # the 32-bit Windows build of quorvin.exe
    wine wine32:i386 wine64       # runs it, in a 64-bit prefix as on 64-bit Windows
    osslsigncode openssl          # the signing target and its test
    zip unzip                     # the release package and its test
    clang libclang-rt-14-dev      # sanitizer build and fuzzers
    locales                       # the ja_JP locale source, for code page 932 under Wine
    nsis                          # makensis, which builds the example installer for the NSIS suite
    bubblewrap xvfb               # try-medium.sh's sandbox and its virtual screen
    libxml2-utils                 # xmllint, which checks try-medium.sh's JUnit report
    libimage-exiftool-perl        # exiftool, by which make-medium.sh reads setup.exe's version information
    xorriso                       # make-medium.sh's CD images
    wixl                          # builds the MSI example, examples/wix/, for its test
)

# Inno Setup's compiler, ISCC.exe, which runs under Wine: npm's package
# innosetup, at this version, below /usr/local (where the build looks for it).
innosetup_version=6.4.1
innosetup_prefix=/usr/local
innosetup_installed() {
    [ "$(sed -n 's/^ *"version": *"\(.*\)",*$/\1/p' \
        "$innosetup_prefix/lib/node_modules/innosetup/package.json" 2>/dev/null)" = "$innosetup_version" ]
}

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing+=("$package")
    fi
done
# npm installs the Inno Setup compiler: Debian's package, unless an npm is
# there already (such as the one of a Node.js from elsewhere, which Debian's
# would conflict with).
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -eq 0 ] && innosetup_installed; then
    exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
fi
if [ ${#missing[@]} -ne 0 ]; then
    echo "Installing: ${missing[*]}"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        "${sudo[@]}" dpkg --add-architecture i386
    fi
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
if ! innosetup_installed; then
    echo "Installing: innosetup@$innosetup_version (npm)"
    "${sudo[@]}" npm install --global --prefix "$innosetup_prefix" --no-fund --no-audit "innosetup@$innosetup_version"
fi
