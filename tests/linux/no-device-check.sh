#!/usr/bin/env bash
# The native zebornadump on a machine with no ZEB ORNA: the banner and the
# error, exit status 255, no file touched; and the binary is static.
#
#   no-device-check.sh EXE WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=SCRIPTDIR/../windows/expected-output.sh
source "$here/../windows/expected-output.sh"

exe=$1
workdir=$2
rm -rf "${workdir:?}"
mkdir -p "$workdir/run"
cd "$workdir/run"

rc=0
"$exe" >"$workdir/stdout.txt" || rc=$?
echo "exit status $rc; standard output:"
sed 's/^/| /' "$workdir/stdout.txt"

check_no_device_run "$rc" "$workdir/stdout.txt" "$exe" '\n'
headers=$(readelf -l "$exe")
interpreter=$(grep -c 'Requesting program interpreter' <<<"$headers" || true)
check "statically linked: no program interpreter ($interpreter)" \
    "$([ "$interpreter" = 0 ] && echo 0 || echo 1)"

exit $((failures != 0))
