#!/usr/bin/env bash
# Checks on a real terminal: the program runs in a pane of a tmux server of
# this script's own, without a display, and the pane is read back.
#
#   terminal-checks.sh console WINE_RUN PREFIX UNIT_TESTS   progress display in place
#   terminal-checks.sh banner  WINE_RUN PREFIX EXE          banner and no-device error
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=expected-output.sh
source "$here/expected-output.sh"

mode=$1
wine_run=$2
prefix=$3
program=$4
work=$(pwd)
rc_file=$work/terminal-$mode.rc
socket=zebornadump-$mode-$$
limit=${ZEB_WINE_TIMEOUT:-120}

unset TMUX
# The pane's shell is bash, which reads the quoting of printf %q.
tmux_() { SHELL=/bin/bash tmux -L "$socket" -f /dev/null "$@"; }
trap 'tmux_ kill-server >/dev/null 2>&1 || true; rm -f "$rc_file"' EXIT

case $mode in
console) args=(--gtest_filter=ConsoleTerminal.* --gtest_color=no) ;;
banner) args=() ;;
*) echo "unknown mode $mode" >&2; exit 2 ;;
esac

rm -f "$rc_file"
command=$(printf '%q ' "$wine_run" "$prefix" "$program" "${args[@]}")
tmux_ new-session -d -x 100 -y 40 \
    "cd $(printf %q "$work") && $command; echo \$? > $(printf %q "$rc_file"); sleep $((limit + 60))"
for ((waited = 0; waited < (limit + 30) * 10; waited++)); do
    [ -s "$rc_file" ] && break
    sleep 0.1
done
if [ ! -s "$rc_file" ]; then
    echo "FAILED: the program did not end within $limit s"
    tmux_ capture-pane -p
    exit 1
fi
rc=$(cat "$rc_file")
mapfile -t pane < <(tmux_ capture-pane -p)
printf '| %s\n' "${pane[@]}"

case $mode in
console)
    check "the terminal suite passed" "$([ "$rc" = 0 ] && echo 0 || echo 1)"
    ran=1
    marked=1
    for line in "${pane[@]}"; do
        [ "$line" = "[  PASSED  ] 1 test." ] && ran=0
        [ "$line" = ">>   0:100%# 1:  7%#########" ] && marked=0
    done
    check "it ran exactly its one test" "$ran"
    check "the pane shows the fields written in place" "$marked"
    ;;
banner)
    check "exit status 255" "$([ "$rc" = 255 ] && echo 0 || echo 1)"
    shown=${pane[3]#Build: [}
    shown=${shown%]}
    build_date_ok "$shown" && dated=0 || dated=1
    check "the build date is the day of SOURCE_DATE_EPOCH ('$shown')" "$dated"
    expected_no_device_lines "$shown"
    same=0
    for i in "${!no_device_lines[@]}"; do
        if [ "${pane[$i]-}" != "${no_device_lines[$i]}" ]; then
            echo "line $((i + 1)): expected '${no_device_lines[$i]}', got '${pane[$i]-}'"
            same=1
        fi
    done
    check "the pane starts with the banner and the error" "$same"
    ;;
esac
exit $((failures != 0))
