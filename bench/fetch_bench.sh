#!/bin/sh
# What a user waits for: `sorvik-client scan` writing a colour scan of SANE's
# test backend (200 x 200 mm) to a file, against `scanimage` through an
# already running saned writing the same scan to a file. Both servers run
# before the first run, our service as ./scripts/run starts it (debug mode,
# logging to the terminal, here a file, and to its log file). The two are
# taken in turn, RUNS times each after one of each not counted; prints the
# median of each, the median of the pair ratios, and the peak memory of our
# service, its workers, sorvik-client and scanimage. Runs in a private
# network namespace, so the fixed ports collide with nothing.
#
# Usage: bench/fetch_bench.sh BUILD_DIR [RUNS] [DPI]
set -eu
build=$(cd "${1:?build directory}" && pwd)
runs=${2:-9}
dpi=${3:-300}
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${FETCH_BENCH_NETNS:-}" ]; then
    exec unshare -n env FETCH_BENCH_NETNS=1 sh "$0" "$build" "$runs" "$dpi"
fi
ip link set lo up

tmp=$(mktemp -d)
service=
saned=
cleanup() {
    [ -n "$service" ] && kill "$service" 2>/dev/null
    [ -n "$saned" ] && kill "$saned" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM
[ -n "${FETCH_BENCH_KEEP:-}" ] && trap "cp $tmp/service.log $FETCH_BENCH_KEEP; cleanup" EXIT

# Both sides scan the test backend's whole area.
conf() {
    mkdir -p "$1"
    echo test >"$1/dll.conf"
    sed -e 's/^br_x .*/br_x 200.0/' -e 's/^br_y .*/br_y 200.0/' "$here/sane.d/test.conf" \
        >"$1/test.conf"
}
conf "$tmp/ours.d"
conf "$tmp/saned.d"
echo 127.0.0.1 >"$tmp/saned.d/saned.conf"
mkdir -p "$tmp/net.d"
echo net >"$tmp/net.d/dll.conf"
printf 'connect_timeout = 5\n127.0.0.1\n' >"$tmp/net.d/net.conf"

# Our service with a home of its own: its settings (no auth code) and log.
. "$here/bench/service.sh"
start_service "$build" "$tmp" "${FETCH_BENCH_TMPDIR:-$tmp}" "$tmp/ours.d"
SANE_CONFIG_DIR="$tmp/saned.d" saned -l -b 127.0.0.1 -e >"$tmp/saned.log" 2>&1 &
saned=$!

wait_listening 9110 6566 || true
listening 9110 || { echo "our service does not listen" >&2; exit 1; }
listening 6566 || { echo "saned does not listen" >&2; exit 1; }

now() { date +%s.%N; }
# Seconds, peak KiB, user and system CPU seconds of the command, on one line.
measure() { # output file, command...
    out=$1
    shift
    start=$(now)
    /usr/bin/time -f "%M %U %S" -o "$tmp/peak" "$@" >"$out.stdout" 2>"$out.stderr" ||
        { echo "failed: $*" >&2; cat "$out.stderr" >&2; exit 1; }
    end=$(now)
    echo "$start $end $(cat "$tmp/peak")" | awk '{ printf "%.4f %d %s %s\n", $2 - $1, $3, $4, $5 }'
}
ours() {
    measure "$tmp/a" "$build/client/sorvik-client" scan --device test:0 --mode Color \
        --resolution "$dpi" --output "$tmp/scan.bmp"
}
theirs() {
    measure "$tmp/b" env SANE_CONFIG_DIR="$tmp/net.d" scanimage -d net:127.0.0.1:test:0 \
        --resolution "$dpi" --mode Color --format=pnm -o "$tmp/scan.pnm"
}

ours >/dev/null
theirs >/dev/null
cpu() { # pid: its user and system CPU seconds so far
    awk -v hz="$(getconf CLK_TCK)" '{ printf "%.2f %.2f\n", $14 / hz, $15 / hz }' "/proc/$1/stat"
}
before=$(cpu "$service")
: >"$tmp/pairs"
for _ in $(seq "$runs"); do
    a=$(ours)
    b=$(theirs)
    echo "$a $b" >>"$tmp/pairs"; [ -n "${FETCH_BENCH_VERBOSE:-}" ] && echo "$a $b" >&2
done

# Each line of $tmp/pairs: seconds, peak KiB, user and system CPU seconds of
# sorvik-client, then the same of scanimage.
median() { # a column of $tmp/pairs, or an expression over them
    awk "{ print $1 }" "$tmp/pairs" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
largest() {
    awk "{ print $1 }" "$tmp/pairs" | sort -g | tail -n 1
}
after=$(cpu "$service")
peak() { # pid: its peak resident KiB
    awk '/^VmHWM/ { print $2 }' "/proc/$1/status" 2>/dev/null || echo 0
}
workers=0
for child in $(cat /proc/"$service"/task/*/children 2>/dev/null); do
    p=$(peak "$child")
    [ "$p" -gt "$workers" ] && workers=$p
done

echo "colour scan at $dpi dpi, 200 x 200 mm: $(stat -c %s "$tmp/scan.bmp") bytes of BMP," \
    "$(stat -c %s "$tmp/scan.pnm") of PNM; $runs pairs, medians"
printf '  sorvik-client scan:          %.3f s (CPU %.2f s user, %.2f s system), client peak %d KiB\n' \
    "$(median '$1')" "$(median '$3')" "$(median '$4')" "$(largest '$2')"
printf '  scanimage through saned:     %.3f s (CPU %.2f s user, %.2f s system), client peak %d KiB\n' \
    "$(median '$5')" "$(median '$7')" "$(median '$8')" "$(largest '$6')"
printf '  our service peak %d KiB, its workers %d KiB at most\n' "$(peak "$service")" "$workers"
echo "$before $after" | awk -v n="$runs" '{
    printf "  our service CPU per scan (ListDevice and FetchImage): %.2f s user, %.2f s system\n",
           ($3 - $1) / n, ($4 - $2) / n }'
printf 'RATIO time sorvik-client/scanimage (median of pair ratios) %.2f (goal <= 1.00)\n' \
    "$(median '$1 / $5')"
