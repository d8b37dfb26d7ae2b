#!/bin/sh
# shellcheck disable=SC2016 # the stand-ins expand their variables when they run
# Runs scripts/setup-debian and scripts/run with a PATH that holds only
# stand-ins: dpkg-query reports the packages in $STUB_MISSING as missing, id
# says $STUB_UID, and sudo (absent, refusing or allowing), apt-get and cmake
# only write their command lines to $STUB_LOG. Nothing is installed or built,
# whoever runs the test.
# Usage: scripts_test.sh setup-debian|run-options REPOSITORY
set -eu
group=$1
repo=$2
. "$(dirname "$0")/support.sh"

# stub NAME BODY: a stand-in command in $work/bin.
stub() {
    printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}

# Runs the script $1 (the rest: its arguments) on the stand-ins without a
# terminal; leaves status, out, err and log.
run_script() {
    script=$1
    shift
    : >"$work/log"
    status=0
    env -i PATH="$work/bin" STUB_LOG="$work/log" STUB_UID="$uid" STUB_MISSING="$missing" \
        /bin/sh "$repo/scripts/$script" "$@" </dev/null >"$work/out" 2>"$work/err" || status=$?
    out=$(cat "$work/out")
    err=$(cat "$work/err")
    log=$(cat "$work/log")
}

mkdir "$work/bin"
ln -s "$(command -v cat)" "$work/bin/cat"
stub dpkg-query 'for p; do :; done
case " $STUB_MISSING " in
*" $p "*) echo "unknown ok not-installed" ;;
*) echo "install ok installed" ;;
esac'
stub id 'echo "$STUB_UID"'
stub apt-get 'echo "apt-get $*" >>"$STUB_LOG"'
stub cmake 'echo "cmake $*" >>"$STUB_LOG"'

sudo_refuses='echo "sudo $*" >>"$STUB_LOG"
echo "sudo: a password is required" >&2
exit 1'
sudo_allows='echo "sudo $*" >>"$STUB_LOG"
[ "$1" = -n ] && shift
"$@"'

setup_debian() {
    uid=$2
    missing=$4
    rm -f "$work/bin/sudo"
    case $3 in
    refuses) stub sudo "$sudo_refuses" ;;
    allows) stub sudo "$sudo_allows" ;;
    esac
    run_script setup-debian
    expect status "$status" "$5"
    expect "what ran" "$log" "$6"
    expect "standard output" "$out" ""
    expect "standard error" "$err" "$7"
}

refusal='setup-debian: missing Debian packages: cmake libsane-dev
Installing them needs root, and sudo is not there or refused. An administrator runs:
    apt-get update && apt-get install -y --no-install-recommends cmake libsane-dev'

if [ "$group" = setup-debian ]; then
    # case | uid | sudo | missing packages | status | what ran | refused
    while IFS='|' read -r case uid sudo missing wanted ran refused; do
        message=""
        [ -z "$refused" ] || message=$refusal
        setup_debian "$case" "$uid" "$sudo" "$missing" "$wanted" "$(printf '%b' "$ran")" \
            "$message"
    done <<'CASES'
all present, user without sudo|1000|absent||0||
all present, sudo refuses|1000|refuses||0||
missing, user without sudo|1000|absent|cmake libsane-dev|1||refused
missing, sudo refuses without a terminal|1000|refuses|cmake libsane-dev|1|sudo -n true|refused
missing, sudo allows|1000|allows|cmake libsane-dev|0|sudo -n true\nsudo apt-get update\napt-get update\nsudo apt-get install -y --no-install-recommends cmake libsane-dev\napt-get install -y --no-install-recommends cmake libsane-dev|
missing, root|0|absent|cmake libsane-dev|0|apt-get update\napt-get install -y --no-install-recommends cmake libsane-dev|
CASES
elif [ "$group" = run-options ]; then
    # The script's own options are answered before any set-up or build.
    uid=1000
    missing=cmake
    for case in -h --help; do
        run_script run "$case"
        expect status "$status" 0
        expect "what ran" "$log" ""
        expect "the first line" "${out%%
*}" "Usage: ./scripts/run"
    done
    for case in --mode -x debug; do
        run_script run "$case"
        expect status "$status" 2
        expect "what ran" "$log" ""
        expect "standard output" "$out" ""
        expect "the first line" "${err%%
*}" "run: unknown argument: $case"
    done
else
    fail "no test group $group"
fi
[ "$failures" -eq 0 ]
