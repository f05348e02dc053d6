#!/bin/bash
# Runs in the guest: every scenario of the job, one after another, each
# against a fresh emulated device and a fresh wineserver. Leaves for each
# scenario, in OUT/results/NAME/: work/ with the files the program wrote,
# program.out, program.err and program.status (a tmux run leaves screen in
# place of program.out), probe1.*, probe2.* ... of the probe's runs, and the
# emulator's emu.log, emu-stats and emu-status. With ZEB_ROUNDS above 1 the
# program runs again for its timing, round K in work-K/ with its output in
# program-K.*. Marks its start in OUT/booted (the guest's uptime) and each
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

# run_wine NAME PROGRAM: runs PROGRAM in the current folder, its output in
# NAME.out and NAME.err, its exit status in NAME.status. Standard input is
# not the serial console: with a terminal there, each start of a program
# waits some seconds for the terminal to answer Wine.
run_wine() {
    local status=0
    timeout -k 5 "$ZEB_RUN_LIMIT" wine "$2" </dev/null >"$1.out" 2>"$1.err" || status=$?
    echo "$status" >"$1.status"
}

# run_program RESULT KIND: runs the scenario's program in RESULT/work: the
# executable with its output in a file (exe) or on a terminal (tmux), or the
# probe (probe1, probe2, ...); exe-K runs the executable in RESULT/work-K.
run_program() {
    local result=$1 kind=$2
    if [[ $kind == probe* ]]; then
        (cd "$result/work" && run_wine "$result/$kind" "$ZEB_PROBE")
    elif [[ $kind == exe ]]; then
        (cd "$result/work" && run_wine "$result/program" "$ZEB_EXE")
    elif [[ $kind == exe-* ]]; then
        mkdir -p "$result/work-${kind#exe-}"
        (cd "$result/work-${kind#exe-}" && run_wine "$result/program-${kind#exe-}" "$ZEB_EXE")
    else
        # A terminal of 100 x 30 holds the whole transcript. Its shell is
        # bash, which reads the quoting of printf %q.
        local command
        command="cd $(printf %q "$result/work") && $(printf '%q ' timeout -k 5 "$ZEB_RUN_LIMIT" wine "$ZEB_EXE")"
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
            mv "$result/ended" "$result/program.status"
        fi
    fi
}

# front, emu, run and then_probe are the scenario's, set by scenario_load.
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
        if [[ $then_probe == yes ]]; then
            # The probe runs before the program and after each of its runs,
            # over the same device and wineserver, so that each program run
            # lies between two of the probe's and a drift in the guest's
            # speed weighs on both alike; the emulator times each run apart.
            echo "$ZEB_ROUNDS" >"$result/rounds"
            run_program "$result" probe1
            local round kind=$run
            for ((round = 1; round <= ZEB_ROUNDS; round++)); do
                ((round > 1)) && kind=exe-$round
                kill -USR1 "$emu_pid" || true
                run_program "$result" "$kind"
                kill -USR1 "$emu_pid" || true
                run_program "$result" "probe$((round + 1))"
            done
        else
            run_program "$result" "$run"
        fi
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
