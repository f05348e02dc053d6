#!/bin/bash
# Fails when one of the given object files runs code before main or
# registers code for exit: a dynamic initializer (_GLOBAL__sub_I_*, an
# .init_array or .ctors entry) or an atexit / __cxa_atexit registration.
# NM and OBJDUMP may name a cross toolchain's tools.
set -euo pipefail
NM=${NM:-nm}
OBJDUMP=${OBJDUMP:-objdump}
status=0
# An argument may hold several objects separated by ';' (a CMake list).
[ $# -gt 0 ] || { echo "usage: $0 OBJECT..." >&2; exit 2; }
objects=$(printf '%s\n' "$@" | tr ';' '\n')
IFS='
'
for object in $objects; do
    symbols=$("$NM" "$object") || { echo "cannot read $object" >&2; exit 2; }
    found=$(printf '%s\n' "$symbols" | grep -E '_GLOBAL__sub_I_|__cxa_atexit|[ _]atexit$|_onexit' || true)
    headers=$("$OBJDUMP" -h "$object") || { echo "cannot read $object" >&2; exit 2; }
    sections=$(printf '%s\n' "$headers" | grep -E '\.(init_array|ctors)' || true)
    if [ -n "$found$sections" ]; then
        echo "FAIL $object runs code at start-up or exit:"
        if [ -n "$found" ]; then printf '  %s\n' "$found"; fi
        if [ -n "$sections" ]; then printf '  %s\n' "$sections"; fi
        status=1
    else
        echo "ok   $object"
    fi
done
exit $status
