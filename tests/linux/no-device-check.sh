#!/usr/bin/env bash
# The native zebornadump on a machine with no ZEB ORNA: the banner and the
# error, exit status 255, no file touched; and the binary is static.
#
#   no-device-check.sh EXE WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../windows/expected-output.sh"

exe=$1
workdir=$2
rm -rf "$workdir"
mkdir -p "$workdir/run"
cd "$workdir/run"

rc=0
"$exe" >"$workdir/stdout.txt" || rc=$?
echo "exit status $rc; standard output:"
sed 's/^/| /' "$workdir/stdout.txt"

check "exit status 255" "$([ "$rc" = 255 ] && echo 0 || echo 1)"
shown=$(sed -n '4{s/^Build: \[\(.*\)\]$/\1/;p}' "$workdir/stdout.txt")
build_date_ok "$shown" "$exe" && dated=0 || dated=1
check "the build date is the day of the build ('$shown')" "$dated"
expected_no_device_lines "$shown"
expected=$(printf '%s\n' "${no_device_lines[@]}"; echo x)
actual=$(cat "$workdir/stdout.txt"; echo x)
check "standard output is exactly the banner and the error" \
    "$([ "$expected" = "$actual" ] && echo 0 || echo 1)"
check "no file is created" "$([ -z "$(ls -A .)" ] && echo 0 || echo 1)"
interpreter=$(readelf -l "$exe" | grep -c 'Requesting program interpreter' || true)
check "statically linked: no program interpreter ($interpreter)" \
    "$([ "$interpreter" = 0 ] && echo 0 || echo 1)"

exit $((failures != 0))
