#!/usr/bin/env bash
# Runs a Windows program under Wine as an unprivileged user, in a prefix and
# a working folder of that user's own below ROOT:
#
#   run-unprivileged.sh ROOT WINE_RUN PROGRAM [ARGS...]
#
# Root ignores file permission bits, so as root the program runs as the user
# nobody (65534); any other user runs it as themselves. When nobody cannot
# reach ROOT, a temporary folder stands in for it.
set -euo pipefail

root=$1
wine_run=$2
program=$3
shift 3

as_user() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$root" "$@"
    else
        env HOME="$root" "$@"
    fi
}

# Called in a condition, where set -e does not hold: each step is checked.
prepare() {
    rm -rf -- "${root:?}" || return 1
    mkdir -p -- "$root/work" || return 1
    cp "$program" "$wine_run" "$root/" || return 1
    if [ "$(id -u)" = 0 ]; then
        chown -R 65534:65534 "$root" || return 1
    fi
    as_user test -w "$root/work" -a -x "$root/$(basename "$wine_run")"
}

temporary=
if ! prepare 2>/dev/null; then
    rm -rf -- "${root:?}"
    temporary=$(mktemp -d /tmp/zebornadump-unprivileged.XXXXXX)
    chmod 755 "$temporary"
    root=$temporary/root
    prepare
fi

run="$root/$(basename "$wine_run")"
cleanup() {
    as_user "$run" "$root/prefix" --stop >/dev/null 2>&1 || true
    if [ -n "$temporary" ]; then
        rm -rf -- "${temporary:?}"
    fi
}
trap cleanup EXIT

as_user "$run" "$root/prefix" --init >/dev/null 2>&1
cd "$root/work"
as_user "$run" "$root/prefix" "$root/$(basename "$program")" "$@"
