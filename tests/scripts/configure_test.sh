#!/bin/sh
# Configuring the build without GoogleTest and Google Benchmark, as
# ./scripts/run does on a machine that has only what the service needs: the
# tests are left out, unless they are asked for.
# Usage: configure_test.sh REPOSITORY
set -eu
repo=$1
. "$(dirname "$0")/support.sh"

# configure CASE BUILD_TESTING STATUS: configures a fresh build without both.
configure() {
    case=$1
    status=0
    cmake -S "$repo" -B "$work/$1" ${2:+-DBUILD_TESTING=$2} \
        -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON \
        >"$work/$1.out" 2>&1 || status=$?
    expect status "$status" "$3"
}

configure as-for-run "" 0
grep -q "Tests and benchmarks left out" "$work/as-for-run.out" ||
    fail "$case: no word of the tests left out"
[ ! -e "$work/as-for-run/tests" ] || fail "$case: the tests are configured"
configure tests-asked-for ON 1
configure tests-left-out OFF 0
[ "$failures" -eq 0 ]
