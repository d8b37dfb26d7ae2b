# shellcheck shell=sh
# Sourced by the script tests: a scratch directory $work, removed at the end,
# and fail and expect, which count failures in $failures. $case names the case
# at hand.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
case=""

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# expect WHAT ACTUAL WANTED
expect() {
    [ "$2" = "$3" ] || fail "$case: $1 is
$2
-- instead of --
$3"
}
