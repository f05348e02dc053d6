#!/bin/bash
# The device suite: the real Windows executable under Wine and the native
# Linux program, in QEMU guests with Debian's kernel, against the emulated
# ZEB ORNA on uhid and on a USB gadget, every scenario of guest/scenarios/,
# and the benchmark of both programs, our raw loop and a Python peer.
#
#   guest/run-device-suite.sh [OPTION]... [EXE] [-- SCENARIO...]
#
# EXE defaults to build-mingw/zebornadump.exe, the scenarios to all of
# guest/scenarios/; the options --cpus, --soak, --rounds, --limit and
# --work N go to guest/run-scenarios.sh (see its --help). Installs the Debian packages
# of scripts/packages/device.txt and windows.txt when missing, and builds
# what it needs: zeb-orna-emu and the raw hidraw probe (preset default,
# build/), the raw probe under Wine, and without EXE the executable too
# (preset mingw, build-mingw/), and the native program (preset linux,
# build-linux/). Prints a line as each guest boots and a PASS or FAIL line
# as each scenario ends, the time per request of each program and of its
# probe on each front end, the benchmark's figures, and "N passed,
# N failed"; a scenario that fails runs once more (results in WORK-retry),
# and the suite exits non-zero when it fails again or on any other failure.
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
    if [[ $preset != default ]]; then
        dir=build-$preset
    fi
    if [[ ! -f $dir/build.ninja ]]; then
        timeout 600 cmake --preset "$preset" >/dev/null || return 1
    fi
    timeout 1800 cmake --build --preset "$preset" -j "$jobs" --target "$@" >/dev/null
}

passed=()
while (($# > 0)) && [[ $1 == --?* ]]; do
    case $1 in
        --cpus | --soak | --rounds | --limit | --work)
            (($# >= 2)) || fail "$1 needs a value"
            passed+=("$1" "$2")
            shift 2
            ;;
        *) fail "unknown option $1" ;;
    esac
done
exe=
if (($# > 0)) && [[ $1 != -- ]]; then
    exe=$1
    shift
fi
scenarios=(guest/scenarios/*.scn)
if (($# > 0)) && [[ $1 == -- ]]; then
    shift
    scenarios=("$@")
fi
windows_targets=(zeb-orna-probe)
if [[ -z $exe ]]; then
    windows_targets+=(zebornadump)
fi
preset_build default zeb-orna-emu zeb-orna-hidraw-probe ||
    fail "cannot build zeb-orna-emu and zeb-orna-hidraw-probe (preset default)"
preset_build mingw "${windows_targets[@]}" || fail "cannot build ${windows_targets[*]} (preset mingw)"
preset_build linux zebornadump || fail "cannot build zebornadump (preset linux)"
exe=${exe:-build-mingw/zebornadump.exe}
vendor_id=$(sed -n 's/^ZEB_VENDOR_ID:STRING=//p' build/CMakeCache.txt)

suite=(guest/run-scenarios.sh --steady
    --emu build/emulator/zeb-orna-emu
    --probe build-mingw/probe/zeb-orna-probe.exe
    --native build-linux/zebornadump
    --raw build/probe/zeb-orna-hidraw-probe
    --vendor-id "${vendor_id:-0x1234}")
work=build/device-suite
for ((i = 0; i < ${#passed[@]}; i += 2)); do
    if [[ ${passed[i]} == --work ]]; then
        work=${passed[i + 1]}
    fi
done

# A scenario that fails runs once more, in a guest of its own kind, with its
# results beside the first ones: a rare fault of the emulated machine (seen:
# a guest kernel's double fault under TCG) then shows as a retry in the log
# instead of failing the suite, while a fault of ours fails both runs.
mkdir -p -- "$work" || fail "cannot make the folder $work"
log=$work/suite.log
status=0
"${suite[@]}" --work "$work" "${passed[@]}" "$exe" "${scenarios[@]}" | tee "$log" || status=$?
if ((status == 0)); then
    exit 0
fi
failed=()
while read -r name; do
    if [[ -f guest/scenarios/$name.scn ]]; then
        failed+=("guest/scenarios/$name.scn")
    fi
done < <(sed -n 's/^FAIL \([^ ]*\).*/\1/p' "$log" | sort -u)
if ((${#failed[@]} == 0)); then
    exit "$status"
fi
echo "run-device-suite: running the ${#failed[@]} failed scenario(s) once more: ${failed[*]##*/}"
"${suite[@]}" "${passed[@]}" --work "$work-retry" "$exe" "${failed[@]}"
