#!/bin/sh
# The scanner service before and after a change, on the same machine in one
# sitting: runs service_bench of both builds in turn, RUNS times each, and
# prints for FetchImage (300 dpi colour, 200 x 200 mm) and ListDevice calls/s
# (1, 8 and 64 clients) the median and range of each and the ratio of the
# medians (after / before).
#
# Usage: bench/worker_bench.sh AFTER_BUILD_DIR BEFORE_BUILD_DIR [RUNS]
set -eu
after=${1:?build directory after the change}
before=${2:?build directory before the change}
runs=${3:-5}
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

for i in $(seq "$runs"); do
    for which in before after; do
        eval dir=\$$which
        "$dir/bench/service_bench" >"$out/run" 2>&1 || { cat "$out/run" >&2; exit 1; }
        awk -v w="$which" '
            /ours \(Thrift/ { print w, "fetch", $(NF-7) }
            /clients:/ { print w, "list" $1, $3 }' "$out/run" >>"$out/all"
    done
done

awk '
    { v[$1 " " $2] = v[$1 " " $2] " " $3 }
    function stats(list, r,   n, a, i, j, t) {
        n = split(list, a, " ")
        for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
            if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
        r["min"] = a[1]; r["max"] = a[n]
        r["median"] = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
    }
    END {
        split("fetch list1 list8 list64", keys, " ")
        names["fetch"] = "FetchImage 300 dpi colour, s"
        names["list1"] = "ListDevice  1 client,  calls/s"
        names["list8"] = "ListDevice  8 clients, calls/s"
        names["list64"] = "ListDevice 64 clients, calls/s"
        printf "%-32s %26s %26s %7s\n", "", "before: median (range)", "after: median (range)", "ratio"
        for (k = 1; k <= 4; k++) {
            key = keys[k]
            stats(v["before " key], b); stats(v["after " key], a)
            printf "%-32s %9.3f (%7.3f-%7.3f) %9.3f (%7.3f-%7.3f) %7.2f\n", names[key],
                   b["median"], b["min"], b["max"], a["median"], a["min"], a["max"],
                   a["median"] / b["median"]
        }
    }' "$out/all"
