#!/bin/bash
# The device suite: the real Windows executable, under Wine in a QEMU guest
# with Debian's kernel, against the emulated ZEB ORNA on uhid and on a USB
# gadget, every scenario of guest/scenarios/ in one guest boot.
#
#   guest/run-device-suite.sh [EXE]
#
# EXE defaults to build-mingw/zebornadump.exe. Installs the Debian packages
# of scripts/packages/device.txt and windows.txt when missing, and builds
# what it needs: zeb-orna-emu (preset default, build/) and the raw probe,
# and without EXE the executable too (preset mingw, build-mingw/). Prints a
# line as each guest boots and a PASS or FAIL line as each scenario ends,
# the time per request of the program and of the probe on each front end,
# and "N passed, N failed"; exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
jobs=$(nproc)

fail() {
    echo "run-device-suite: $*" >&2
    exit 2
}

timeout 2400 scripts/install-deps.sh scripts/packages/device.txt scripts/packages/windows.txt ||
    fail "cannot install the packages"

# preset_build PRESET TARGET...: configures the preset once, then builds.
preset_build() {
    local preset=$1 dir=build
    shift
    if [[ $preset == mingw ]]; then
        dir=build-mingw
    fi
    if [[ ! -f $dir/build.ninja ]]; then
        timeout 600 cmake --preset "$preset" >/dev/null || return 1
    fi
    timeout 1800 cmake --build --preset "$preset" -j "$jobs" --target "$@" >/dev/null
}

exe=${1:-}
windows_targets=(zeb-orna-probe)
if [[ -z $exe ]]; then
    windows_targets+=(zebornadump)
fi
preset_build default zeb-orna-emu || fail "cannot build zeb-orna-emu (preset default)"
preset_build mingw "${windows_targets[@]}" || fail "cannot build ${windows_targets[*]} (preset mingw)"
exe=${exe:-build-mingw/zebornadump.exe}

exec guest/run-scenarios.sh --steady \
    --emu build/emulator/zeb-orna-emu \
    --probe build-mingw/emulator/zeb-orna-probe.exe \
    --work build/device-suite \
    "$exe" guest/scenarios/*.scn
