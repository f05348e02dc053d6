# shellcheck shell=bash disable=SC2034
# Sourced by the guest job and by the host's checks: reading a scenario. Runs
# under the options of the script that sources it, which uses the variables
# set here.
#
# A scenario file (guest/scenarios/NAME.scn) is a bash fragment that sets:
#   front           uhid or gadget
#   emu             array: further arguments of zeb-orna-emu
#   run             exe (output redirected to a file) or tmux (a terminal
#                   whose screen is captured at the end)
#   then_probe      yes: the raw probe runs its request loop over the same
#                   device before and after the program, and the program's
#                   time per request is compared with the probe's
#   expect_status   the exit status that the shell sees (-1 arrives as 255)
#   expect_output   run=exe: the whole output, normalised (see check.sh)
#   expect_screen   run=tmux: the screen's lines, normalised alike
#   expect_user     exact or absent: "ZEBORNAUserStore.bin" afterwards
#   expect_debug    exact or absent: "ZEBORNADebugStore.bin" afterwards
# The texts below are the pieces that the expected outputs are made of.

ZEB_HEAD=$'<banner>\nDevices found: 1\n\nDumping ...\n\n'
ZEB_USER=$'Downloading User Store (65536 bytes to \'ZEBORNAUserStore.bin\')\n>>  '
ZEB_DEBUG=$'Downloading Debug Store (131072 bytes to \'ZEBORNADebugStore.bin\')\n>>  '
ZEB_SUCCESS="${ZEB_HEAD}${ZEB_USER}{100%}"$'\n'"${ZEB_DEBUG}{100%}"$'\n\nSuccess!\n'

# Requests of a whole User Store, and the number of the Debug Store's first.
ZEB_USER_REQUESTS=1366
ZEB_DEBUG_FIRST_REQUEST=1367

scenario_name() {
    local base=${1##*/}
    echo "${base%.scn}"
}

scenario_load() {
    unset front emu run then_probe expect_status expect_output expect_screen expect_user expect_debug
    emu=()
    run=exe
    then_probe=no
    expect_user=absent
    expect_debug=absent
    # shellcheck disable=SC1090
    source "$1" || return 1
    [[ ${front:-} == uhid || ${front:-} == gadget ]] || return 1
    [[ $run == exe || $run == tmux ]] || return 1
}
