#!/bin/bash
# Runs in the guest: every scenario of the job, one after another, each
# against a fresh emulated device and a fresh wineserver. Leaves for each
# scenario, in OUT/results/NAME/: the outputs, exit statuses and work
# folders of its runs (see scenario_runs in scenario.sh: program.out,
# program.err, program.status and work/ for the program; a tmux run leaves
# screen in place of program.out), and the emulator's emu.log, emu-stats
# and emu-status. Marks its start in OUT/booted (the guest's uptime) and each
# scenario's end in OUT/results/NAME/done, for the host to report as it goes.
set -euo pipefail
out=$1
cut -d' ' -f1 /proc/uptime >"$out/booted"
# shellcheck source=/dev/null
source "$out/job.sh"
# shellcheck source=scenario.sh
source "$ZEB_REPO/guest/lib/scenario.sh"

export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" HOME=/root
log() { echo "zeb-guest: $*"; }

# hidraw_count_is OPERATOR N: compares the number of /dev/hidraw nodes.
hidraw_count_is() {
    local nodes=(/dev/hidraw*) count=0
    [[ -e ${nodes[0]} ]] && count=${#nodes[@]}
    test "$count" "$1" "$2"
}

# wait_for SECONDS COMMAND...: polls COMMAND every 50 ms until it succeeds.
wait_for() {
    local limit=$(($1 * 20)) i
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.05
    done
    return 1
}

gone() { ! kill -0 "$1" 2>/dev/null; }

stop_wine() {
    timeout 20 wineserver -k 2>/dev/null || true
    timeout 20 wineserver -w 2>/dev/null || true
}

# peer_command PEER: sets COMMAND to what runs PEER (see scenario_runs in
# scenario.sh), as the scenario's run_as user when it has one.
# shellcheck disable=SC2154
peer_command() {
    case $1 in
        exe) COMMAND=(wine "$ZEB_EXE") ;;
        native) COMMAND=("$ZEB_NATIVE") ;;
        probe)
            COMMAND=("$ZEB_RAW")
            [[ $program != exe ]] || COMMAND=(wine "$ZEB_PROBE")
            ;;
        raw) COMMAND=("$ZEB_RAW") ;;
        raw-bounded) COMMAND=("$ZEB_RAW" --bounded) ;;
        soak-exe) COMMAND=(wine "$ZEB_PROBE" --soak "$ZEB_SOAK") ;;
        soak-raw) COMMAND=("$ZEB_RAW" --soak "$ZEB_SOAK") ;;
        python) COMMAND=(/usr/bin/python3 "$ZEB_REPO/bench/python_peer.py" "$ZEB_VENDOR_ID") ;;
    esac
    if [[ -n $run_as ]]; then
        COMMAND=(setpriv --reuid="$run_as" --regid="$run_as" --clear-groups "${COMMAND[@]}")
    fi
}

# run_in WORK NAME PEER: runs PEER in the folder WORK, its output in
# NAME.out and NAME.err, its exit status in NAME.status. Standard input is
# not the serial console: with a terminal there, each start of a Wine
# program waits some seconds for the terminal to answer Wine.
run_in() {
    local status=0
    mkdir -p -- "$1"
    [[ -z $run_as ]] || chown -- "$run_as:$run_as" "$1"
    peer_command "$3"
    (cd -- "$1" && timeout -k 5 "$ZEB_RUN_LIMIT" "${COMMAND[@]}" </dev/null >"$2.out" 2>"$2.err") || status=$?
    echo "$status" >"$2.status"
}

# run_on_terminal RESULT PEER: runs PEER in RESULT/work on a terminal and
# leaves its screen in RESULT/screen.
run_on_terminal() {
    local result=$1 command
    mkdir -p -- "$result/work"
    peer_command "$2"
    # A terminal of 100 x 30 holds the whole transcript. Its shell is bash,
    # which reads the quoting of printf %q.
    command="cd $(printf %q "$result/work") && $(printf '%q ' timeout -k 5 "$ZEB_RUN_LIMIT" "${COMMAND[@]}")"
    command+="2>$(printf %q "$result/program.err"); echo \$? >$(printf %q "$result/ended"); sleep 600"
    tmux kill-server 2>/dev/null || true
    if SHELL=/bin/bash tmux new-session -d -s zeb -x 100 -y 30 "$command"; then
        wait_for $((ZEB_RUN_LIMIT + 10)) test -e "$result/ended" || true
        tmux capture-pane -p -t zeb >"$result/screen" || true
    else
        echo "tmux did not start" >"$result/setup-error"
    fi
    tmux kill-server 2>/dev/null || true
    if [[ -e $result/ended ]]; then
        mv -- "$result/ended" "$result/program.status"
    fi
}

# run_all RESULT EMU_PID: the scenario's runs (scenario_runs), each in a
# stretch of the emulator's stats of its own, so that the emulator times
# each apart.
run_all() {
    local result=$1 emu_pid=$2 name peer work first=yes
    echo "$ZEB_ROUNDS" >"$result/rounds"
    while read -r name peer work; do
        [[ $first == yes ]] || kill -USR1 "$emu_pid" || true
        first=no
        if [[ $name == program && $run == tmux ]]; then
            run_on_terminal "$result" "$peer"
        else
            run_in "$result/$work" "$result/$name" "$peer"
        fi
        # Wine's HID bus keeps the node open and reads every reply until its
        # wineserver ends: in the benchmark and the soak, the next peer must
        # not pay that.
        if [[ ($run == bench || $run == soak) && ($peer == exe || $peer == soak-exe) ]]; then
            stop_wine
        fi
    done < <(scenario_runs "$ZEB_ROUNDS")
}

# locked NODE: whether another process holds NODE locked.
locked() { ! flock --exclusive --nonblock "$1" true; }

# lock_node RESULT: locks the first hidraw node from a process of its own,
# which holds it until it is killed, its errors in RESULT/holder.err; sets
# HOLDER to that process's ID.
lock_node() {
    local nodes=(/dev/hidraw*)
    (exec 9<"${nodes[0]}" && flock --exclusive 9 && exec sleep 600) </dev/null >/dev/null 2>"$1/holder.err" &
    HOLDER=$!
    wait_for 5 locked "${nodes[0]}"
}

# front, emu, run, hold_node and the rest are the scenario's, set by
# scenario_load.
# shellcheck disable=SC2154
run_scenario() {
    local file=$1 name result started ended
    name=$(scenario_name "$file")
    # The scenario runs on the guest's own tmpfs; its results are copied to
    # the shared folder at the end.
    result=/tmp/.zeb-run/${name:?}
    mkdir -p -- "$result/work" "$out/results/$name"
    scenario_load "$file" || { log "$name: cannot read the scenario"; return; }
    started=$(date +%s.%N)

    stop_wine
    if ! wait_for 10 hidraw_count_is -eq 0; then
        log "$name: HID devices of an earlier scenario are still present"
    fi
    "$ZEB_EMU" "$front" "${emu[@]}" --stats "$result/emu-stats" >"$result/emu.log" 2>&1 &
    local emu_pid=$!
    local devices=1
    [[ " ${emu[*]} " == *" --second-device "* ]] && devices=2
    if wait_for 15 hidraw_count_is -ge "$devices"; then
        HOLDER=
        if [[ $hold_node == yes ]] && ! lock_node "$result"; then
            echo "the node could not be locked" >"$result/setup-error"
        fi
        run_all "$result" "$emu_pid"
        [[ -z $HOLDER ]] || kill "$HOLDER" 2>/dev/null || true
    else
        log "$name: no /dev/hidraw node appeared"
        echo "no /dev/hidraw node appeared" >"$result/setup-error"
    fi
    kill -TERM "$emu_pid" 2>/dev/null || true
    wait_for 10 gone "$emu_pid" || kill -KILL "$emu_pid" 2>/dev/null || true
    local emu_status=0
    wait "$emu_pid" || emu_status=$?
    echo "$emu_status" >"$result/emu-status"
    stop_wine
    ended=$(date +%s.%N)
    echo "$started $ended" >"$result/guest-time"
    if cp -a "$result/." "$out/results/$name/"; then
        rm -rf -- "${result:?}"
    fi
    log "$name: done in $(awk -v a="$started" -v b="$ended" 'BEGIN { printf "%.1f", b - a }') s"
}

for file in "${ZEB_SCENARIOS[@]}"; do
    run_scenario "$file"
    : >"$out/results/$(scenario_name "$file")/done"
done
touch "$out/guest-done"
