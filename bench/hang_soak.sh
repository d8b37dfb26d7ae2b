#!/bin/sh
# How often SANE's test backend hangs under mixed load: runs the service of
# BUILD_DIR in a network namespace of its own for MINUTES (default 30) while
# CLIENTS clients (default 6) call it at once over its two virtual scanners:
# ListDevice, scans at various resolutions and modes, scans cut off by killing
# the client mid-call, and wrong codes. The load runs in rounds: 45 s of good
# scans, then 20 s in which every scan fails with an I/O error. Between rounds
# the clients pause until the idle workers have ended, so that the next ones
# read the changed test.conf (the backend reads it once, at start).
#
# Counts from the service's log what a hang costs: workers killed at the
# cancel deadline ("did not end its scan in time") and at a request's deadline
# ("missed its deadline", 120 s within a scan), and from the clients how the
# calls ended. Two builds can run at the same time, each in its own namespace.
#
# Usage: bench/hang_soak.sh BUILD_DIR [MINUTES] [OUT_DIR] [CLIENTS]
# OUT_DIR (default: a new temporary directory) keeps the service's log and
# the clients' tallies.
set -eu
build=$(cd "${1:?build directory}" && pwd)
minutes=${2:-30}
clients=${4:-6}
here=$(cd "$(dirname "$0")/.." && pwd)

if [ -z "${HANG_SOAK_NETNS:-}" ]; then
    out=${3:-$(mktemp -d)}
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    exec unshare -rn env HANG_SOAK_NETNS=1 sh "$0" "$build" "$minutes" "$out" "$clients"
fi
out=$3
ip link set lo up

tmp=$(mktemp -d)
service=
cleanup() {
    touch "$tmp/stop"
    [ -n "$service" ] && kill "$service" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT INT TERM

# The test backend as the repository sets it, scans failing or not.
conf() { # read-status-code
    mkdir -p "$tmp/sane.d"
    echo test >"$tmp/sane.d/dll.conf.new"
    sed -e "s/^read-status-code .*/read-status-code \"$1\"/" "$here/sane.d/test.conf" \
        >"$tmp/sane.d/test.conf.new"
    mv "$tmp/sane.d/dll.conf.new" "$tmp/sane.d/dll.conf"
    mv "$tmp/sane.d/test.conf.new" "$tmp/sane.d/test.conf"
}
conf Default

. "$here/bench/service.sh"
mkdir -p "$tmp/scans"
start_service "$build" "$tmp" "$tmp/scans" "$tmp/sane.d" "$out/service.log"
wait_listening 9110 9101 || { echo "the service does not listen" >&2; exit 1; }

client="$build/client/sorvik-client"
code=soak-code
"$client" set-auth "$code" >/dev/null

# One client: random calls until told to stop; waits while told to pause.
# Each call's outcome goes to its tally as "kind result".
run_client() { # number
    n=$1
    tally="$out/tally.$n"
    : >"$tally"
    # A random number below $1, from awk's generator seeded per call.
    seed=$n
    rand() {
        seed=$(awk -v s="$seed" -v n="$1" 'BEGIN { srand(s); r = int(rand() * 2147483647);
            print r " " r % n }')
        set -- $seed
        seed=$1
        r=$2
    }
    while [ ! -e "$tmp/stop" ]; do
        if [ -e "$tmp/pause" ]; then
            touch "$tmp/paused.$n"
            sleep 0.2
            continue
        fi
        rm -f "$tmp/paused.$n"
        rand 2
        device=test:$r
        rand 2
        mode=$([ "$r" = 0 ] && echo Gray || echo Color)
        rand 6
        set -- 50 75 150 300 600 1200
        shift "$r"
        dpi=$1
        [ "$dpi" = 1200 ] && mode=Gray # the test page at 1200 dpi colour is 53 MB
        rand 10
        case $r in
        0 | 1)
            kind=list
            "$client" list --auth "$code" >/dev/null 2>&1 && result=ok || result=failed
            ;;
        2)
            kind=wrong-code
            "$client" list --auth "wrong-$n" >/dev/null 2>&1 && result=ok || result=refused
            ;;
        3 | 4)
            # Killed 5 to 195 ms after it started: while it sends the call,
            # the service scans or the reply comes.
            kind=cut-off
            rand 20
            timeout -s KILL "$(printf '0.%03d' $((5 + r * 10)))" "$client" scan --auth "$code" \
                --device "$device" --mode "$mode" --resolution "$dpi" \
                --output "$tmp/out.$n.bmp" >/dev/null 2>&1 && result=ok || result=cut
            ;;
        *)
            kind=scan
            if "$client" scan --auth "$code" --device "$device" --mode "$mode" \
                --resolution "$dpi" --output "$tmp/out.$n.bmp" >/dev/null 2>"$tmp/err.$n"; then
                result=ok
            else
                result=failed
            fi
            ;;
        esac
        echo "$(date +%s) $(cat "$tmp/round") $kind $result" >>"$tally"
    done
}

# Pauses the clients, waits for them and for the idle workers to end (5 s
# after their last request), then sets the backend.
switch() { # read-status-code
    touch "$tmp/pause"
    for i in $(seq "$clients"); do
        while [ ! -e "$tmp/paused.$i" ] && [ ! -e "$tmp/stop" ]; do sleep 0.2; done
    done
    sleep 7
    conf "$1"
    echo "$1" >"$tmp/round"
    rm -f "$tmp/pause" "$tmp"/paused.*
}

echo Default >"$tmp/round"
pids=
for i in $(seq "$clients"); do
    run_client "$i" &
    pids="$pids $!"
done
end=$(($(date +%s) + minutes * 60))
while [ "$(date +%s)" -lt "$end" ]; do
    sleep 45
    [ "$(date +%s)" -lt "$end" ] || break
    switch SANE_STATUS_IO_ERROR
    sleep 20
    switch Default
done
touch "$tmp/stop"
# shellcheck disable=SC2086
wait $pids

cat "$out"/tally.* >"$out/tally"
{
    echo "build: $build, $minutes minutes, $clients clients"
    # A worker that ends after an unfinished scan does so on the side: no
    # request waits for it. Pids come round again, so only a kill within
    # 15 s of that line is its.
    awk '{ if (!match($0, /SANE worker [0-9]+/)) next
           pid = substr($0, RSTART + 12, RLENGTH - 12)
           split($2, t, ":"); now = t[1] * 3600 + t[2] * 60 + t[3] }
         /ends after an unfinished scan/ { aside[pid] = now }
         /did not end its scan in time/ {
             if (pid in aside && now - aside[pid] < 15) a++; else w++
             delete aside[pid] }
         END { printf "workers killed at the cancel deadline: %d while a request waited, %d on the side\n", w, a }' \
        "$out/service.log"
    echo "workers killed at a request's deadline: $(grep -c 'missed its deadline' "$out/service.log" || true)"
    echo "workers ended after an unfinished scan: $(grep -c 'ends after an unfinished scan' "$out/service.log" || true)"
    echo "calls by kind, round and result:"
    awk '{ n[$3 " " $2 " " $4]++ } END { for (k in n) printf "  %-40s %d\n", k, n[k] }' \
        "$out/tally" | sort
} | tee "$out/summary"
