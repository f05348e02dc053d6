# shellcheck shell=bash disable=SC2034
# Sourced by the guest job and by the host's checks: reading a scenario. Runs
# under the options of the script that sources it, which uses the variables
# set here.
#
# A scenario file (guest/scenarios/NAME.scn) is a bash fragment that sets:
#   front           uhid or gadget
#   program         exe (zebornadump.exe under Wine, in a guest with one
#                   CPU; the default) or native (zebornadump, in a guest
#                   with two)
#   emu             array: further arguments of zeb-orna-emu
#   run             file (output redirected to a file; the default), tmux
#                   (a terminal whose screen is captured at the end), bench
#                   (the benchmark) or soak (guest/soak.sh): see
#                   scenario_runs
#   then_probe      yes: the raw probe of the program's platform (under
#                   Wine, or over hidraw) runs its request loop over the
#                   same device before and after the program, and the
#                   program's time per request is compared with the probe's
#   hold_node       yes: another program holds the device's node locked
#                   (flock) while the program runs
#   run_as          a user and group ID: the program runs as them, in a
#                   work folder they own
#   expect_status   the exit status that the shell sees (-1 arrives as 255)
#   expect_output   the whole output, normalised (see check.sh)
#   expect_screen   run=tmux: the screen's lines, normalised alike
#   expect_user     exact or absent: "ZEBORNAUserStore.bin" afterwards
#   expect_debug    exact or absent: "ZEBORNADebugStore.bin" afterwards
# The texts below are the pieces that the expected outputs are made of,
# taken from the expected transcript (tests/fixtures/transcript.txt, one
# line an element): five banner lines, then the run from "Devices found: 1"
# to "Success!". In an expected output the banner stands as <banner>.

mapfile -t ZEB_TRANSCRIPT <"$(cd "$(dirname "${BASH_SOURCE[0]}")/../../tests/fixtures" && pwd)/transcript.txt"
ZEB_HEAD=$(printf '%s\n' "<banner>" "${ZEB_TRANSCRIPT[@]:5:4}")$'\n\n'
ZEB_USER="${ZEB_TRANSCRIPT[9]}"$'\n>>  '
ZEB_DEBUG="${ZEB_TRANSCRIPT[11]}"$'\n>>  '
ZEB_SUCCESS="${ZEB_HEAD}${ZEB_USER}{100%}"$'\n'"${ZEB_DEBUG}{100%}"$'\n\n'"${ZEB_TRANSCRIPT[14]}"$'\n'

# The benchmark's peers, in the order each round runs them: our raw hidraw
# loop (the floor), the same loop with each read bounded by poll as the
# program's are, the native program, the executable under Wine and the
# Python peer (bench/python_peer.py).
ZEB_BENCH_PEERS=(raw raw-bounded native exe python)

scenario_name() {
    local base=${1##*/}
    echo "${base%.scn}"
}

scenario_load() {
    unset -v front program emu run then_probe hold_node run_as expect_status expect_output expect_screen \
        expect_user expect_debug
    program=exe
    emu=()
    run="file"
    then_probe=no
    hold_node=no
    run_as=
    expect_user=absent
    expect_debug=absent
    # shellcheck disable=SC1090
    source "$1" || return 1
    [[ ${front:-} == uhid || ${front:-} == gadget ]] || return 1
    [[ $program == exe || $program == native ]] || return 1
    [[ $run == file || $run == tmux || $run == bench || $run == soak ]] || return 1
    [[ -z $run_as || $run_as =~ ^[0-9]+$ ]] || return 1
}

# scenario_guest: the guest that runs the loaded scenario, and its CPUs:
# "FRONT-KIND CPUS". The executable's guests have one CPU: under Wine 8
# with two or more, about one reply in 10,000 to 60,000 reaches ReadFile
# only after the next one. The benchmark has guests of its own, with one
# CPU so that the executable runs there too; the soak, which measures that
# fault, four.
scenario_guest() {
    if [[ $run == bench || $run == soak ]]; then
        echo "$front-$run $([[ $run == bench ]] && echo 1 || echo 4)"
    elif [[ $program == native ]]; then
        echo "$front-native 2"
    else
        echo "$front-exe 1"
    fi
}

# scenario_runs ROUNDS: the loaded scenario's runs, in their order, one a
# line: "NAME PEER WORK". NAME.out (or NAME.screen), NAME.err and
# NAME.status in the result folder are the run's, WORK its folder there,
# PEER what runs: exe, native, probe (the raw loop of the program's
# platform), raw (the hidraw loop), raw-bounded, python, soak-exe or
# soak-raw (the soak loops of the probe under Wine and of the hidraw one,
# with ZEB_SOAK transactions). Each run after the first
# starts a new line of the emulator's stats, so line N is run N's. With
# then_probe the program runs ROUNDS times, each run between two of the
# probe's over the same device (and wineserver), so that a drift in the
# guest's speed weighs on both alike; the benchmark runs its peers ROUNDS times and the floor once more;
# the soak runs both soak loops, then each program ROUNDS times.
scenario_runs() {
    local rounds=$1 round peer
    if [[ $run == soak ]]; then
        echo "soak-exe soak-exe work"
        echo "soak-raw soak-raw work"
        for ((round = 1; round <= rounds; round++)); do
            echo "exe-$round exe work-exe-$round"
            echo "native-$round native work-native-$round"
        done
    elif [[ $run == bench ]]; then
        for ((round = 1; round <= rounds; round++)); do
            for peer in "${ZEB_BENCH_PEERS[@]}"; do
                echo "$peer-$round $peer work-$peer-$round"
            done
        done
        echo "raw-$round raw work-raw-$round"
    elif [[ $then_probe == yes ]]; then
        echo "probe1 probe work"
        echo "program $program work"
        echo "probe2 probe work"
        for ((round = 2; round <= rounds; round++)); do
            echo "program-$round $program work-$round"
            echo "probe$((round + 1)) probe work"
        done
    else
        echo "program $program work"
    fi
}
