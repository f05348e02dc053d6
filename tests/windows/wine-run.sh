#!/usr/bin/env bash
# Runs a Windows program under Wine in a given prefix, without a display.
#
#   wine-run.sh PREFIX [--file-size-limit KIB] PROGRAM [ARGS...]
#   wine-run.sh PREFIX --init      create the prefix, start a persistent wineserver
#   wine-run.sh PREFIX --stop      stop that prefix's wineserver
#
# --file-size-limit runs the program with RLIMIT_FSIZE set and SIGXFSZ ignored,
# so that writing past the limit fails with EFBIG instead of killing it.
# ZEB_WINE_TIMEOUT (seconds, default 120) bounds every run.
set -euo pipefail

prefix=$1
shift
mkdir -p "$(dirname "$prefix")"
export WINEPREFIX=$prefix
export WINEDEBUG=${ZEB_WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
unset DISPLAY WAYLAND_DISPLAY
limit=${ZEB_WINE_TIMEOUT:-120}

case ${1:-} in
--init)
    # Wine's own background processes outlive this call and keep the output
    # they inherit open: give them a log, not the caller's pipe.
    log=$prefix.log
    timeout "$limit" wineboot -i >"$log" 2>&1 </dev/null
    timeout "$limit" wineserver -w >>"$log" 2>&1 </dev/null
    # Persistent, so that runs under a file-size limit never start a server
    # that would inherit the limit, and the background processes stay up.
    wineserver -p >>"$log" 2>&1 </dev/null
    timeout "$limit" wineboot >>"$log" 2>&1 </dev/null
    ;;
--stop)
    timeout "$limit" wineserver -k || true
    ;;
--file-size-limit)
    kib=$2
    shift 2
    wineserver -p >/dev/null 2>&1 </dev/null || true
    trap '' XFSZ
    ulimit -f "$kib"
    exec timeout --kill-after=10 "$limit" wine "$@"
    ;;
*)
    exec timeout --kill-after=10 "$limit" wine "$@"
    ;;
esac
