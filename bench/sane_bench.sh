#!/bin/sh
# One 300 dpi colour scan of 200 x 200 mm from SANE's test backend: through our
# Download (sane_bench) and through scanimage, each in its own process under
# /usr/bin/time -v, RUNS times each; prints the medians and their ratios.
#
# Usage: bench/sane_bench.sh BUILD_DIR [RUNS]
set -eu
build=${1:?build directory}
runs=${2:-5}
here=$(cd "$(dirname "$0")/.." && pwd)
export SANE_CONFIG_DIR="$here/sane.d"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

median() { # the middle line of numbers on stdin
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

measure() { # label, command...
    label=$1
    shift
    : >"$out/runs"
    for i in $(seq "$runs"); do
        /usr/bin/time -v "$@" 2>"$out/time" >"$out/stdout"
        awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, p, ":"); s = 0;
                                              for (i = 1; i <= n; i++) s = s * 60 + p[i]; t = s }
                    /Maximum resident set size/ { r = $2 }
                    END { print t, r }' "$out/time" >>"$out/runs"
    done
    echo "$label $(cut -d' ' -f1 "$out/runs" | median) $(cut -d' ' -f2 "$out/runs" | median)"
}

ours=$(measure download "$build/bench/sane_bench" "$out/scan.bmp" 300)
inside=$(cat "$out/stdout")
# The same process scanning almost nothing: what the libraries alone take.
base=$(measure baseline "$build/bench/sane_bench" "$out/small.bmp" 10)
theirs=$(measure scanimage scanimage -d test:0 --mode Color --resolution 300 \
    -l 0 -t 0 -x 200 -y 200 --test-picture "Color pattern" --format=pnm -o "$out/scan.pnm")
echo "$inside"
echo "$base" | awk '{ printf "sane_bench at 10 dpi: %.2f s, %d KiB peak RSS\n", $2, $3 }'
echo "$ours $theirs" | awk '{
    printf "Download: %.2f s, %d KiB peak RSS\n", $2, $3;
    printf "scanimage: %.2f s, %d KiB peak RSS\n", $5, $6;
    printf "ratio (Download / scanimage): time %.2f, peak RSS %.2f\n", $2 / $5, $3 / $6 }'
