#!/bin/sh
# The README's directory for SANE_CONFIG_DIR under systemd must be one that
# the unit's sandbox settings leave visible to the service.
# Usage: unit_sane_config_test.sh REPOSITORY
set -eu
repo=$1
. "$(dirname "$0")/support.sh"

# hidden_by UNIT PATH: prints the setting of the unit file that hides PATH
# from its service (read-only still reads), nothing when none does.
hidden_by() {
    grep -E '^[A-Za-z]+=' "$1" | while IFS='=' read -r key value; do
        hides=""
        case "$key=$value" in
        ProtectHome=yes | ProtectHome=true | ProtectHome=on | ProtectHome=1 | ProtectHome=tmpfs)
            hides="/home /root /run/user"
            ;;
        PrivateTmp=yes | PrivateTmp=true | PrivateTmp=on | PrivateTmp=1 | \
            DynamicUser=yes | DynamicUser=true | DynamicUser=on | DynamicUser=1)
            hides="/tmp /var/tmp"
            ;;
        InaccessiblePaths=* | TemporaryFileSystem=*)
            hides=$value
            ;;
        esac
        for entry in $hides; do
            entry=${entry#-}
            entry=${entry#+}
            entry=${entry%%:*}
            entry=${entry%/}
            case "$2" in
            "$entry" | "$entry"/*)
                echo "$key=$value"
                break
                ;;
            esac
        done
    done
}

# The check itself, on small units.
# case | unit setting | path | hidden by
while IFS='|' read -r case setting path wanted; do
    printf '[Service]\n%s\n' "$setting" >"$work/unit"
    expect "what hides $path" "$(hidden_by "$work/unit" "$path")" "$wanted"
done <<'CASES'
home hidden|ProtectHome=yes|/home/ann/sorvik/sane.d|ProtectHome=yes
home as tmpfs|ProtectHome=tmpfs|/root/sane.d|ProtectHome=tmpfs
home read-only|ProtectHome=read-only|/home/ann/sane.d|
a name that only starts like /home|ProtectHome=yes|/homes/sane.d|
private tmp|PrivateTmp=yes|/var/tmp/sane.d|PrivateTmp=yes
dynamic user's tmp|DynamicUser=yes|/tmp/sane.d|DynamicUser=yes
listed inaccessible|InaccessiblePaths=-/srv/x /opt/|/opt/sane.d|InaccessiblePaths=-/srv/x /opt/
tmpfs with options|TemporaryFileSystem=/etc:ro|/etc/sane.d|TemporaryFileSystem=/etc:ro
system read-only|ProtectSystem=strict|/etc/sorvik-lumerra/sane.d|
CASES

# The README's advice against the unit it installs.
unit=$repo/dist/systemd/sorvik-lumerra.service
dir=$(sed -n 's/^ *Environment=SANE_CONFIG_DIR=\([^ ]*\)$/\1/p' "$repo/README.md")
case "$dir" in
/*/*) ;;
*) fail "the README names no absolute directory for SANE_CONFIG_DIR under systemd: '$dir'" ;;
esac
got=$(hidden_by "$unit" "$dir")
[ -z "$got" ] || fail "the unit's $got hides the README's $dir"
grep -q "^ *sudo install -m 644 sane.d/\* $dir/\$" "$repo/README.md" ||
    fail "the README does not copy sane.d into $dir"
[ "$failures" -eq 0 ]
