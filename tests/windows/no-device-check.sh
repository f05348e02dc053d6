#!/usr/bin/env bash
# zebornadump.exe under Wine with no ZEB ORNA attached: the banner, the
# error and exit status 255, no file touched, and discovery really walked
# Wine's own HID interfaces (seen in Wine's traces of the program's calls).
#
#   no-device-check.sh WINE_RUN PREFIX EXE WORKDIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=expected-output.sh
source "$here/expected-output.sh"

wine_run=$1
prefix=$2
exe=$3
workdir=$4
rm -rf -- "${workdir:?}"
mkdir -p -- "$workdir/run"
cd "$workdir/run"

rc=0
ZEB_WINEDEBUG=-all,trace+hid,trace+file "$wine_run" "$prefix" "$exe" \
    >"$workdir/stdout.txt" 2>"$workdir/trace.txt" || rc=$?
echo "exit status $rc; standard output:"
sed 's/^/| /' "$workdir/stdout.txt"

# Redirected output is in text mode: every line ends with CR LF.
check_no_device_run "$rc" "$workdir/stdout.txt" "$exe" '\r\n'

# Wine's own HID interfaces: the mouse and the keyboard.
for pid in 0001 0002; do
    opens=$(grep -c "trace:file:CreateFileW L\"[^\"]*hid#vid_845e&pid_$pid#[^\"]*\" GENERIC_READ GENERIC_WRITE " \
        "$workdir/trace.txt" || true)
    check "interface vid_845e&pid_$pid opened for reading and writing in each of 3 passes ($opens)" \
        "$([ "$opens" = 3 ] && echo 0 || echo 1)"
    exclusive=$(grep -c "trace:file:NtCreateFile .*hid#vid_845e&pid_$pid#.* sharing=00000000 " \
        "$workdir/trace.txt" || true)
    check "interface vid_845e&pid_$pid opened exclusively ($exclusive)" \
        "$([ "$exclusive" = 3 ] && echo 0 || echo 1)"
done
attributes=$(grep -c 'trace:hid:HidD_GetAttributes ' "$workdir/trace.txt" || true)
check "attributes queried for both interfaces in 3 passes ($attributes)" \
    "$([ "$attributes" = 6 ] && echo 0 || echo 1)"
products=$(grep -c 'trace:hid:HidD_GetProductString ' "$workdir/trace.txt" || true)
check "no product string asked of a foreign vendor's interface ($products)" \
    "$([ "$products" = 0 ] && echo 0 || echo 1)"

exit $((failures != 0))
