#!/bin/bash
# Boots a Linux guest (Debian's kernel under QEMU's TCG) for each front end
# that the scenarios use, the guests side by side; each runs the given
# Windows program under Wine against emulated ZEB ORNA devices, one scenario
# after another. Each scenario is checked on the host as soon as its guest
# has finished it; see usage() for the options.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
source "$here/lib/initramfs.sh"
source "$here/lib/boot.sh"
source "$here/lib/scenario.sh"
source "$here/lib/check.sh"

emu_program=$repo/build/emulator/zeb-orna-emu
probe=
work=$repo/build/device-suite
run_limit=120
rounds=1
qemu_options=()

usage() {
    cat <<'EOF'
guest/run-scenarios.sh [OPTION]... EXE SCENARIO...
  --emu FILE      zeb-orna-emu (default: build/emulator/zeb-orna-emu)
  --probe FILE    the raw probe, for scenarios with then_probe=yes
  --work DIR      folder for the prefix, the initramfs and the results
                  (default: build/device-suite)
  --limit SECONDS time limit of each program run in the guest (default 120)
  --rounds N      in scenarios with then_probe=yes, run the program N times,
                  each run between two of the probe's (default 1)
  --steady        run the guests on QEMU's instruction counter: while the
                  guest works, its clock counts the instructions it runs
                  (8 ns each), so that its timings do not move with the
                  host's load; idle, it follows the wall clock

Prints a line when each guest has booted and a PASS or FAIL line, with its
time in the guest, as each scenario ends; then the device's time per request
of the program and of the probe where both ran, and "N passed, N failed".
Exits non-zero on any failure.
EOF
    exit 2
}
die() {
    echo "run-scenarios: $*" >&2
    exit 2
}

while (($# > 0)); do
    case $1 in
        --emu | --probe | --work | --limit | --rounds) (($# >= 2)) || die "$1 needs a value" ;;&
        --emu) emu_program=$2; shift 2 ;;
        --probe) probe=$2; shift 2 ;;
        --work) work=$2; shift 2 ;;
        --limit) run_limit=$2; shift 2 ;;
        --rounds) rounds=$2; shift 2 ;;
        --steady) qemu_options=(-icount 'shift=3,sleep=on'); shift ;;
        -h | --help) usage ;;
        -*) die "unknown option $1" ;;
        *) break ;;
    esac
done
(($# >= 2)) || usage
[[ $rounds =~ ^[1-9][0-9]*$ ]] || die "--rounds takes a whole number from 1 up"
[[ $run_limit =~ ^[1-9][0-9]*$ ]] || die "--limit takes a whole number of seconds from 1 up"
exe=$1
shift
scenarios=("$@")

for tool in qemu-system-x86_64 wine wineserver tmux; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh installs it)"
done
[[ -f $exe ]] || die "no program $exe"
[[ -x $emu_program ]] || die "no emulator $emu_program (build the default preset)"
for scenario in "${scenarios[@]}"; do
    [[ -f $scenario ]] || die "no scenario $scenario"
    scenario_load "$scenario" || die "bad scenario $scenario"
    [[ $then_probe != yes || -f $probe ]] || die "$scenario needs the probe (--probe)"
done
mkdir -p -- "$work" || die "cannot make the folder $work"
work=$(cd -- "$work" && pwd) || die "cannot enter the folder $work"
# The guests get these paths on their kernel command line and in QEMU's
# options, which white space and commas would split.
for path in "$work" "$here"; do
    [[ $path != *[[:space:],]* ]] || die "the path $path holds white space or a comma"
done

# The Wine prefix, made on the host once per Wine version. Its HID bus has
# the SDL backend off, so that it shows the hidraw devices, and watches /dev
# itself instead of asking udevd, which the guest does not run, so that it
# sees a device go away.
prepare_prefix() {
    local prefix=$work/wineprefix stamp version key='HKLM\System\CurrentControlSet\Services\winebus'
    version=$(wine --version 2>/dev/null) || version=unknown
    stamp="$version sdl-off udevd-off"
    if [[ -f $prefix/.zeb-prefix && $(cat "$prefix/.zeb-prefix") == "$stamp" ]]; then
        return 0
    fi
    rm -rf -- "${prefix:?}"
    (
        export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
        timeout 300 wineboot -i >/dev/null 2>&1 &&
            timeout 60 wine reg add "$key" /v "Enable SDL" /t REG_DWORD /d 0 /f >/dev/null 2>&1 &&
            timeout 60 wine reg add "$key" /v DisableUdevd /t REG_DWORD /d 1 /f >/dev/null 2>&1
        local status=$?
        timeout 30 wineserver -k 2>/dev/null || true
        timeout 30 wineserver -w 2>/dev/null || true
        exit $status
    ) || return 1
    echo "$stamp" >"$prefix/.zeb-prefix"
}

started=$(date +%s)
version=$(guest_kernel_version) || die "no kernel with modules in /boot and /lib/modules (install linux-image-amd64)"
guest_build_initramfs "$version" "$here/lib/init" "$work/initramfs.cpio" || die "cannot build the initramfs"
prepare_prefix || die "cannot prepare the Wine prefix in $work/wineprefix"
prepared=$(date +%s)

# What the guests run lies on the host's root, which they see read-only at
# the same paths; each guest writes only into its own result folder.
rm -rf -- "${work:?}/bin" "${work:?}/scenarios" "${work:?}/contents" "${work:?}"/run-*
mkdir -p -- "$work/bin" "$work/scenarios" "$work/contents"
"$emu_program" contents "$work/contents/ZEBORNAUserStore.bin" "$work/contents/ZEBORNADebugStore.bin" ||
    die "cannot write the device's contents"
cp "$emu_program" "$work/bin/zeb-orna-emu"
cp "$exe" "$work/bin/program.exe"
if [[ -n $probe ]]; then
    cp "$probe" "$work/bin/zeb-orna-probe.exe"
fi

# One guest per front end, booted side by side: each has one CPU (see
# lib/boot.sh), so two guests take half the time of one.
declare -A guest_jobs=()
fronts=()
for scenario in "${scenarios[@]}"; do
    cp "$scenario" "$work/scenarios/"
    scenario_load "$scenario"
    [[ -n ${guest_jobs[$front]:-} ]] || fronts+=("$front")
    guest_jobs[$front]+="$(printf '%q ' "$work/scenarios/${scenario##*/}")"
done

boot_started=$(date +%s)
declare -A pids=() limits=()
stop_guests() {
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
}
trap stop_guests EXIT
trap 'exit 130' INT TERM
for front in "${fronts[@]}"; do
    share=$work/run-$front
    mkdir -p -- "$share/results"
    {
        printf 'ZEB_REPO=%q\n' "$repo"
        printf 'ZEB_EMU=%q\n' "$work/bin/zeb-orna-emu"
        printf 'ZEB_EXE=%q\n' "$work/bin/program.exe"
        printf 'ZEB_PROBE=%q\n' "$work/bin/zeb-orna-probe.exe"
        printf 'WINEPREFIX=%q\n' "$work/wineprefix"
        printf 'ZEB_RUN_LIMIT=%q\n' "$run_limit"
        printf 'ZEB_ROUNDS=%q\n' "$rounds"
        printf 'ZEB_SCENARIOS=(%s)\n' "${guest_jobs[$front]}"
    } >"$share/job.sh"
    # The guest's bound: its boot, and each scenario's program run, the
    # probe's, and the setting up and stopping of its device and wineserver.
    limits[$front]=90
    listed=()
    eval "listed=(${guest_jobs[$front]})"
    for scenario in "${listed[@]}"; do
        scenario_load "$scenario"
        limits[$front]=$((limits[$front] + run_limit + 30))
        if [[ $then_probe == yes ]]; then
            limits[$front]=$((limits[$front] + 2 * rounds * run_limit))
        fi
    done
    guest_boot "$version" "$work/initramfs.cpio" "$share" "$here/lib/guest-main.sh" "${limits[$front]}" \
        "${qemu_options[@]}" &
    pids[$front]=$!
done

# Reported as the guests go: a guest writes booted (its uptime) into its
# share once it runs its job, and results/NAME/done once a scenario's results
# are there; each scenario is checked then. After the guests, the scenarios
# that never ended are checked as they are. The guests' time limits bound
# the wait.
passed=0
failed=0
declare -A booted=() reported=()
# report_new [--all]: a line per newly booted guest, a check per newly ended
# scenario (with --all: per scenario not yet checked).
report_new() {
    local f scenario name result
    for f in "${fronts[@]}"; do
        if [[ -z ${booted[$f]:-} && -s $work/run-$f/booted ]]; then
            booted[$f]=1
            echo "guest $f: booted after $(cat "$work/run-$f/booted") s"
        fi
    done
    for scenario in "${scenarios[@]}"; do
        name=$(scenario_name "$scenario")
        [[ -z ${reported[$name]:-} ]] || continue
        scenario_load "$scenario"
        result=$work/run-$front/results/$name
        [[ -e $result/done || ${1:-} == --all ]] || continue
        reported[$name]=1
        if report_scenario "$scenario" "$result" "$work/contents"; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
        fi
    done
}
running=${#fronts[@]}
while ((running > 0)); do
    sleep 1
    running=0
    for front in "${fronts[@]}"; do
        if kill -0 "${pids[$front]}" 2>/dev/null; then
            running=$((running + 1))
        fi
    done
    report_new
done
for front in "${fronts[@]}"; do
    qemu_status=0
    wait "${pids[$front]}" || qemu_status=$?
    unset "pids[$front]"
    share=$work/run-$front
    if ((qemu_status == 124 || qemu_status == 137)); then
        echo "run-scenarios: the $front guest ran into its time limit of ${limits[$front]} s"
    elif [[ ! -e $share/guest-done ]]; then
        echo "run-scenarios: the $front guest ended before its job did (QEMU status $qemu_status); console:"
        tail -n 30 "$share/console.log" || true
    fi
    echo "guest $front: $(sed -n 's/.*guest job ended .* after \([0-9.]*\) s/\1/p' "$share/console.log") s from power-on to the job's end"
done
boot_ended=$(date +%s)
report_new --all

# The device's time per request: each of the program's dumps against the
# mean of the raw probe's loops over the same device just before and just
# after it, by the mean time per request and by the median time between
# requests, which stalls of the machine do not move; with several rounds,
# the medians of the rounds as well.
for scenario in "${scenarios[@]}"; do
    scenario_load "$scenario"
    [[ $then_probe == yes ]] || continue
    result=$work/run-$front/results/$(scenario_name "$scenario")
    lines=()
    for ((round = 1; round <= rounds; round++)); do
        read -r before _ before_gap < <(per_request_us "$result" $((2 * round - 1))) || true
        read -r tool tool_n tool_gap < <(per_request_us "$result" $((2 * round))) || true
        read -r after _ after_gap < <(per_request_us "$result" $((2 * round + 1))) || true
        [[ -n ${before_gap:-} && -n ${tool_gap:-} && -n ${after_gap:-} ]] || continue
        lines+=("$tool $tool_n $before $after $tool_gap $before_gap $after_gap")
    done
    ((${#lines[@]} > 0)) || continue
    printf '%s\n' "${lines[@]}" | awk -v f="$front" '
        function median(v, n,    i, j, t) {
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
            return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
        }
        {
            n++
            p = ($3 + $4) / 2
            g = ($6 + $7) / 2
            gaps[n] = ($1 - p) * 100 / p
            median_gaps[n] = ($5 - g) * 100 / g
            printf "TIMING %s: program %.0f us per request (%d requests), probe %.0f us (%.0f before, %.0f after): program %+.1f %%;",
                f, $1, $2, p, $3, $4, gaps[n]
            printf " median gaps: program %d us, probe %d and %d us: program %+.1f %%\n", $5, $6, $7, median_gaps[n]
        }
        END {
            if (n > 1)
                printf "TIMING %s: median of %d rounds: program %+.1f %% by the mean, %+.1f %% by the median gap\n",
                    f, n, median(gaps, n), median(median_gaps, n)
        }'
done
ended=$(date +%s)
echo "guests: $((boot_ended - boot_started)) s for ${#scenarios[@]} scenario(s); preparing $((prepared - started)) s; whole run $((ended - started)) s"
echo "$passed passed, $failed failed"
((failed == 0))
