#!/usr/bin/env bash
# Times try-medium, as the build lays it in tools/, on the example installer (per machine,
# as a CD, with a newer medium) against the same number of bare Wine starts,
# and prints the figures. Not a test: it judges nothing.
#
#   bench/try-medium.sh [BUILD_DIR] [RUNS]     (defaults: build/, 3 warm runs)
#
# (a) a cold run, which makes the cached prefix first, in a cache of its own;
# (b) warm runs, with the peak size on disk of their work folder;
# (c) as many bare starts of an empty program in a plain prefix, one after
#     the other, in as many Wine sessions, each from a stopped wineserver (so
#     that its first start boots Wine's services, as each of a run's
#     sandboxes does), as the warm run started Windows programs and sessions:
#     the judge, every process it names, each start's runner and the judge's
#     look at the key after it;
# (d) the same four starts of the launcher as the warm run's (the first, the
#     second, the one not elevated and the newer medium's), one after the
#     other in one bare Wine session on a copy of the cached machine, with the
#     media as drives D: and E: and a virtual screen, without sandbox or
#     judge;
# and the ratios of (b) to (c) and to (d): what the sandbox, the overlay, the
# screen and the judge's own work add to the starts themselves.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-3}
windows=$build/windows
tool=$build/package/tools/try-medium.sh
if [ ! -f "$tool" ] || [ ! -f "$windows/bench/bench_empty.exe" ]; then
    cmake --build "$build" --target package_tree >/dev/null
fi

bench=$build/bench-try-medium
rm -rf "$bench"
mkdir -p "$bench/tmp" "$bench/cache"
for medium in old:2.1.0 new:2.2.0; do
    dir=$bench/${medium%%:*} marker=${medium#*:}
    mkdir -p "$dir"
    cp "$windows/quorvin.exe" "$root/examples/quorvin.ini" "$dir/"
    printf '[autorun]\r\nopen=quorvin.exe /%s\r\n' "$marker" >"$dir/autorun.inf"
    makensis -V1 -DMARKER="$marker" -DOUTFILE="$dir/setup.exe" "$build/package/examples/nsis/setup.nsi" >/dev/null
done

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# try_medium: one run, quiet, its output in $bench/output, its time in $took.
try_medium() {
    local start
    start=$(now)
    XDG_CACHE_HOME=$bench/cache TMPDIR=$bench/tmp \
        bash "$tool" --quiet --newer "$bench/new" "$bench/old" >"$bench/output" 2>&1 ||
        { cat "$bench/output" >&2; echo "bench: try-medium failed" >&2; exit 1; }
    took=$(seconds "$start" "$(now)")
}

try_medium
cold=$took

# One more warm run, untimed, with its steps in $bench/steps, and the peak
# size of TMPDIR during it, in kilobytes, in $warm_peak (polling the size
# would slow the timed runs down).
XDG_CACHE_HOME=$bench/cache TMPDIR=$bench/tmp \
    bash "$tool" --newer "$bench/new" "$bench/old" >"$bench/steps" 2>&1 &
run=$!
warm_peak=0
while kill -0 "$run" 2>/dev/null; do
    size=$(du -sk "$bench/tmp" 2>/dev/null | cut -f1) || size=0
    [ "${size:-0}" -le "$warm_peak" ] || warm_peak=$size
    sleep 0.1
done
wait "$run" || { cat "$bench/steps" >&2; echo "bench: try-medium failed" >&2; exit 1; }

# The Windows programs of a run: the judge, each process it names, and for
# each start its runner and its look at the installation key (one more judge
# process); and its Wine sessions, each booting a server: the judge's, and
# one for each start.
made=$(grep -c '^start ' "$bench/steps")
starts=$(($(grep -c '^process ' "$bench/steps") + 2 * made + 1))
sessions=$((made + 1))

source "$root/tools/wine/wine-session.sh"
prepare_wine_prefix "$bench/prefix" >/dev/null 2>&1
cp "$windows/bench/bench_empty.exe" "$bench/prefix/drive_c/"
bare=()
for ((i = 0; i < runs; i++)); do
    stop_wine_server
    start=$(now)
    for ((n = 0; n < starts; n++)); do
        # A new session at every sessions-th share of the starts.
        if ((n * sessions % starts < sessions)); then
            stop_wine_server
            start_wine_server
        fi
        wine 'C:\bench_empty.exe' </dev/null >/dev/null 2>&1
    done
    bare+=("$(seconds "$start" "$(now)")")
done
stop_wine_server
bare_median=$(median "${bare[@]}")

# (d): the cached machine copied, the media as its drives, one session; the
# uninstaller as the run's last step started it (a quoted program, then its
# arguments).
uninstall=$(sed -n '/^== uninstall/,$ { s/^start  *//p; }' "$bench/steps" | tr -d '\r' | head -n 1)
uninstaller=${uninstall#\"} uninstaller=${uninstaller%%\"*} uninstall_args=${uninstall##*\" }
[ -n "$uninstaller" ] || { cat "$bench/steps" >&2; echo "bench: the run made no uninstall step" >&2; exit 1; }
cached=$(wine_cached_prefix "$bench/cache" win64 "$(wine --version)")
# Each warm run (b) right before a run of (d), so that a change in the
# machine's load falls on both alike.
warm=() same=()
for ((i = 0; i < runs; i++)); do
    try_medium
    warm+=("$took")
    rm -rf "$bench/same"
    cp -a "$cached" "$bench/same"
    # Wine takes only a prefix of the user's own.
    chown -R "$(id -u):$(id -g)" "$bench/same"
    ln -s "$bench/old" "$bench/same/dosdevices/d:"
    ln -s "$bench/new" "$bench/same/dosdevices/e:"
    use_wine_prefix "$bench/same"
    Xvfb :93 -nolisten tcp -screen 0 1024x768x24 >/dev/null 2>&1 &
    screen=$!
    start=$(now)
    DISPLAY=:93 start_wine_server
    for launch in 'D:|/2.1.0' 'D:|/2.1.0' 'D:|/2.1.0' 'E:|/2.2.0'; do
        DISPLAY=:93 wine start /d "${launch%%|*}\\" /wait "${launch%%|*}\\quorvin.exe" "${launch#*|}" \
            </dev/null >/dev/null 2>&1
    done
    DISPLAY=:93 wine start /d "${uninstaller%\\*}\\" /wait "$uninstaller" "$uninstall_args" </dev/null >/dev/null 2>&1
    stop_wine_server
    same+=("$(seconds "$start" "$(now)")")
    kill "$screen" 2>/dev/null || true
    wait "$screen" 2>/dev/null || true
done
warm_median=$(median "${warm[@]}")
same_median=$(median "${same[@]}")

echo "try-medium under $(wine --version), the example installer per machine with --newer"
printf '%-52s %8s s\n' "(a) cold run (makes the cached prefix)" "$cold"
printf '%-52s %8s s   (its work folder: at most %s kB)\n' "(b) warm run, median of $runs" "$warm_median" "$warm_peak"
printf '%-52s %8s s\n' "(c) $starts bare starts of an empty program in $sessions sessions" "$bare_median"
printf '%-52s %8s s\n' "(d) the same $made starts in one bare Wine session" "$same_median"
printf '%-52s %8s\n' "(b)/(c)" "$(awk -v a="$warm_median" -v b="$bare_median" 'BEGIN { printf "%.2f", a / b }')"
printf '%-52s %8s\n' "(b)/(d)" "$(awk -v a="$warm_median" -v b="$same_median" 'BEGIN { printf "%.2f", a / b }')"
rm -rf "$bench"
