# Sourced by the benchmarks: our service started in the background with a home
# of its own, and the wait for servers to listen.

# Starts the service of build (debug mode) with its home, settings and log in
# dir (the log as dir/service.log unless log is given), its scans in tmpdir and
# SANE configured by sane_dir; sets service to its pid.
start_service() { # build dir tmpdir sane_dir [log]
    mkdir -p "$2/home"
    HOME="$2/home" XDG_CONFIG_HOME="$2/home/.config" XDG_CACHE_HOME="$2/home/.cache" \
        TMPDIR="$3" SANE_CONFIG_DIR="$4" \
        "$1/Service/SorvikLumerraService" --mode debug >"${5:-$2/service.log}" 2>&1 &
    service=$!
}

listening() { # port
    grep -q ":$(printf '%04X' "$1") 00000000:0000 0A" /proc/net/tcp 2>/dev/null
}

# Waits up to ten seconds until every port listens; false if one does not.
wait_listening() { # port...
    for _ in $(seq 100); do
        all=yes
        for port; do
            listening "$port" || all=
        done
        [ -n "$all" ] && return 0
        sleep 0.1
    done
    return 1
}
