# The folder of a case that runs try-medium.sh, sourced by the tools' and
# make-medium's tests, with WORK the case's folder:
#
#   remove_case_folder   WORK, with the folders in /tmp that its links lead to
#   make_case_folder     WORK, made anew and empty
#   reachable_folder NAME
#                        the folder WORK/NAME, to which nobody, who runs the
#                        medium when the tool is started as root, can walk:
#                        where WORK is closed to others (a checkout in root's
#                        home folder), a link to a folder of its own in /tmp,
#                        which remove_case_folder removes with WORK

remove_case_folder() {
    local link
    for link in "$work"/*; do
        [ -L "$link" ] && [[ $(readlink "$link") == /tmp/quorvin-case.* ]] || continue
        chmod -R u+rwX "$(readlink "$link")" 2>/dev/null
        rm -rf "$(readlink "$link")"
    done
    rm -rf "$work"
}

make_case_folder() {
    remove_case_folder
    mkdir -p "$work"
    case_folder_closed=no
    if [ "$(id -u)" -eq 0 ] && ! setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups test -x "$work"; then
        case_folder_closed=yes
    fi
}

reachable_folder() {
    if [ "$case_folder_closed" = yes ]; then
        ln -s "$(mktemp -d /tmp/quorvin-case.XXXXXX)" "$work/$1" && chmod 755 "$work/$1/."
    else
        mkdir -p "$work/$1"
    fi
}
