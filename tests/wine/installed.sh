# The registry and installation checks that the installer suites share
# (tests/nsis/nsis_suite.sh, tests/inno/inno_suite.sh), sourced after
# wine-session.sh: they use the suite's fail, arch and install_dir (an
# installation's folder for each root, HKLM and HKCU).

# reg_values ROOT KEY [VIEW]: the values under ROOT\KEY as reg.exe lists them;
# fails when the key is missing. VIEW (32, the default, or 64) applies to
# HKLM.
reg_values() {
    local view=()
    [ "$1" = HKLM ] && view=("/reg:${3:-32}")
    timeout 30 wine reg query "$1\\$2" "${view[@]}" 2>/dev/null | tr -d '\r'
}

# reg_data LISTING NAME: the data of NAME in a listing of reg_values.
reg_data() {
    printf '%s\n' "$1" | sed -n "s/^    $2    REG_[A-Z_]*    //p"
}

# expect_installed_under ROOT KEY VALUE MARKER [HINT]: MARKER as VALUE under
# ROOT\KEY (the 32-bit view for HKLM, and nothing in the 64-bit one), no
# restart request, and the installation in install_dir[ROOT]: its readme.txt,
# and MARKER in its version.txt. HINT follows the failure of a missing key.
expect_installed_under() {
    local listing
    listing=$(reg_values "$1" "$2") || fail "no key $1\\$2 (in the 32-bit view)${5:-}"
    [ "$(reg_data "$listing" "$3")" = "$4" ] || fail "$1\\$2 holds no $3=$4:
$listing"
    [ -z "$(reg_data "$listing" Restart)" ] || fail "$1\\$2 still holds Restart:
$listing"
    if [ "$1" = HKLM ] && [ "$arch" = win64 ]; then
        ! reg_values HKLM "$2" 64 >/dev/null || fail "the key is in HKLM's 64-bit view"
    fi
    local dir=${install_dir[$1]}
    [ -f "$dir/readme.txt" ] || fail "no $dir/readme.txt"
    [ "$(tr -d '\r' <"$dir/version.txt")" = "$4" ] || fail "$dir/version.txt does not hold $4"
}
