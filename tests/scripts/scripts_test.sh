#!/bin/sh
# shellcheck disable=SC2016 # the stand-ins expand their variables when they run
# Runs scripts/setup-debian, scripts/run and scripts/test with a PATH that
# holds only stand-ins: dpkg-query reports the packages in $STUB_MISSING as
# missing (all of them for "all"), id says $STUB_UID, and sudo (absent,
# refusing, wanting a password or allowing, with the environment reset as sudo
# does), apt-get (with the DEBIAN_FRONTEND it sees) and cmake only write their
# command lines to $STUB_LOG. Nothing is installed or built, whoever runs the
# test.
# Usage: scripts_test.sh setup-debian|packages|run-options REPOSITORY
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
for tool in cat dirname env; do
    ln -s "$(command -v $tool)" "$work/bin/$tool"
done
stub true 'exit 0'
stub dpkg-query 'for p; do :; done
case " $STUB_MISSING " in
" all " | *" $p "*) echo "unknown ok not-installed" ;;
*) echo "install ok installed" ;;
esac'
stub id 'echo "$STUB_UID"'
stub apt-get 'echo "apt-get $* (${DEBIAN_FRONTEND:-interactive})" >>"$STUB_LOG"'
stub cmake 'echo "cmake $*" >>"$STUB_LOG"'

sudo_refuses='echo "sudo $*" >>"$STUB_LOG"
echo "Sorry, user ann may not run sudo on here." >&2
exit 1'
sudo_asks='echo "sudo $*" >>"$STUB_LOG"
echo "sudo: a password is required" >&2
exit 1'
sudo_allows='echo "sudo $*" >>"$STUB_LOG"
[ "$1" = -n ] && shift
exec env -i PATH="$PATH" STUB_LOG="$STUB_LOG" "$@"'

setup_debian() {
    uid=$2
    missing=$4
    rm -f "$work/bin/sudo"
    case $3 in
    refuses) stub sudo "$sudo_refuses" ;;
    asks) stub sudo "$sudo_asks" ;;
    allows) stub sudo "$sudo_allows" ;;
    esac
    run_script setup-debian
    expect status "$status" "$5"
    expect "what ran" "$log" "$6"
    expect "standard output" "$out" ""
    expect "standard error" "$err" "$7"
}

# refusal WHY WHO PREFIX: what a user who cannot install cmake and
# libsane-dev is told.
refusal() {
    printf '%s\n%s\n%s' "setup-debian: missing Debian packages: cmake libsane-dev" \
        "Installing them needs root, and $1. $2 runs:" \
        "    ${3-}apt-get update && ${3-}apt-get install -y --no-install-recommends cmake libsane-dev"
}

if [ "$group" = setup-debian ]; then
    # case | uid | sudo | missing packages | status | what ran | told
    while IFS='|' read -r case uid sudo missing wanted ran told; do
        message=""
        case $told in
        no-sudo) message=$(refusal "there is no sudo" "An administrator") ;;
        refused) message=$(refusal "sudo refused" "An administrator") ;;
        password) message=$(refusal "sudo needs a password, with no terminal to ask it on" \
            "From a terminal, one" "sudo ") ;;
        esac
        setup_debian "$case" "$uid" "$sudo" "$missing" "$wanted" "$(printf '%b' "$ran")" \
            "$message"
    done <<'CASES'
all present, user without sudo|1000|absent||0||
all present, sudo refuses|1000|refuses||0||
missing, user without sudo|1000|absent|cmake libsane-dev|1||no-sudo
missing, user not allowed sudo|1000|refuses|cmake libsane-dev|1|sudo -n true|refused
missing, sudo wants a password without a terminal|1000|asks|cmake libsane-dev|1|sudo -n true|password
missing, sudo allows|1000|allows|cmake libsane-dev|0|sudo -n true\nsudo DEBIAN_FRONTEND=noninteractive apt-get update\napt-get update (noninteractive)\nsudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends cmake libsane-dev\napt-get install -y --no-install-recommends cmake libsane-dev (noninteractive)|
missing, root|0|absent|cmake libsane-dev|0|apt-get update (noninteractive)\napt-get install -y --no-install-recommends cmake libsane-dev (noninteractive)|
CASES
    case="an unknown package set"
    uid=0
    missing=""
    run_script setup-debian tests
    expect status "$status" 2
    expect "standard error" "$err" "Usage: scripts/setup-debian [run|test]"
elif [ "$group" = packages ]; then
    # Nothing installed, a user without sudo: each script names what it needs
    # and stops before the build.
    run_packages="build-essential cmake pkg-config qtbase5-dev libqt5network5 libthrift-dev \
thrift-compiler libboost-dev libsane-dev libsane1 libsystemd-dev"
    test_packages="libgtest-dev libgmock-dev googletest libbenchmark-dev sane-utils iproute2 \
util-linux time clang-format python3-thrift"
    uid=1000
    missing=all
    rm -f "$work/bin/sudo"
    # case | script | packages named: those to run, or all
    while IFS='|' read -r case script named; do
        wanted=$run_packages
        [ "$named" = run ] || wanted="$run_packages $test_packages"
        run_script "$script"
        expect status "$status" 1
        expect "what ran" "$log" ""
        expect "the packages named" \
            "$(echo "$err" | sed -n 's/^setup-debian: missing Debian packages: //p')" "$wanted"
    done <<'CASES'
./scripts/run: only what builds and runs the service|run|run
./scripts/test: the tests' packages too|test|all
setup-debian on its own: as for the tests|setup-debian|all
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
