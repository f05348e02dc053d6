#!/bin/bash
# Boots Linux guests (Debian's kernel under QEMU's TCG), side by side: for
# each front end that the scenarios use, one for the Windows program under
# Wine, one for the native program and one for the benchmark, as far as the
# scenarios ask for them; each runs its scenarios against emulated ZEB ORNA
# devices, one after another. Each scenario is checked on the host as soon
# as its guest has finished it; see usage() for the options.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)
source "$here/lib/initramfs.sh"
source "$here/lib/boot.sh"
source "$here/lib/scenario.sh"
source "$here/lib/check.sh"

emu_program=$repo/build/emulator/zeb-orna-emu
probe=
native=
raw=
vendor_id=0x1234
cpus=
soak=30000
work=$repo/build/device-suite
run_limit=120
rounds=1
qemu_options=()

usage() {
    cat <<'EOF'
guest/run-scenarios.sh [OPTION]... EXE SCENARIO...
  --emu FILE      zeb-orna-emu (default: build/emulator/zeb-orna-emu)
  --probe FILE    the raw probe under Wine (zeb-orna-probe.exe), for the
                  executable's scenarios with then_probe=yes
  --native FILE   the native program (zebornadump), for native scenarios
                  and the benchmark
  --raw FILE      the raw hidraw probe (zeb-orna-hidraw-probe), for native
                  scenarios with then_probe=yes and the benchmark
  --vendor-id ID  the build's vendor ID, for the benchmark's Python peer
                  (default 0x1234)
  --cpus N        give every guest N CPUs, not the scenarios' own counts
  --soak N        transactions of each soak loop (default 30000)
  --work DIR      folder for the prefix, the initramfs and the results
                  (default: build/device-suite)
  --limit SECONDS time limit of each program run in the guest (default 120)
  --rounds N      in scenarios with then_probe=yes, run the program N times,
                  each run between two of the probe's; in the benchmark and
                  the soak, run each peer N times (default 1)
  --steady        run the guests with one CPU on QEMU's instruction
                  counter: while the guest works, its clock counts the
                  instructions it runs (8 ns each), so that its timings do
                  not move with the host's load; idle, it follows the wall
                  clock

Prints a line when each guest has booted and a PASS or FAIL line, with its
time in the guest, as each scenario ends; then the device's time per request
of the program and of the probe where both ran, the benchmark's peers' and
their ratios, the soak's late replies and failed runs, and "N passed,
N failed".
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
        --emu | --probe | --native | --raw | --vendor-id | --cpus | --soak | --work | --limit | --rounds)
            (($# >= 2)) || die "$1 needs a value" ;;&
        --emu) emu_program=$2; shift 2 ;;
        --probe) probe=$2; shift 2 ;;
        --native) native=$2; shift 2 ;;
        --raw) raw=$2; shift 2 ;;
        --vendor-id) vendor_id=$2; shift 2 ;;
        --cpus) cpus=$2; shift 2 ;;
        --soak) soak=$2; shift 2 ;;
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
[[ -z $cpus || $cpus =~ ^[1-9][0-9]*$ ]] || die "--cpus takes a whole number from 1 up"
[[ $soak =~ ^[1-9][0-9]*$ ]] || die "--soak takes a whole number from 1 up"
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
    [[ $then_probe != yes || $program != exe || -f $probe ]] || die "$scenario needs the probe (--probe)"
    [[ ($program != native && $run != bench && $run != soak) || -f $native ]] ||
        die "$scenario needs the native program (--native)"
    [[ (($then_probe != yes || $program != native) && $run != bench && $run != soak) || -f $raw ]] ||
        die "$scenario needs the raw hidraw probe (--raw)"
    [[ $run != soak || -f $probe ]] || die "$scenario needs the probe (--probe)"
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
for file in "$probe:zeb-orna-probe.exe" "$native:zebornadump" "$raw:zeb-orna-hidraw-probe"; do
    if [[ -n ${file%:*} ]]; then
        cp "${file%:*}" "$work/bin/${file##*:}"
    fi
done

# The guests (see scenario_guest), booted side by side: each runs its
# scenarios on one host thread, so that several guests take hardly longer
# than the longest of them.
declare -A guest_jobs=() guest_cpus=()
guests=()
for scenario in "${scenarios[@]}"; do
    cp "$scenario" "$work/scenarios/"
    scenario_load "$scenario"
    read -r guest count < <(scenario_guest)
    [[ -n ${guest_jobs[$guest]:-} ]] || guests+=("$guest")
    guest_cpus[$guest]=${cpus:-$count}
    guest_jobs[$guest]+="$(printf '%q ' "$work/scenarios/${scenario##*/}")"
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
for guest in "${guests[@]}"; do
    share=$work/run-$guest
    mkdir -p -- "$share/results"
    {
        printf 'ZEB_REPO=%q\n' "$repo"
        printf 'ZEB_EMU=%q\n' "$work/bin/zeb-orna-emu"
        printf 'ZEB_EXE=%q\n' "$work/bin/program.exe"
        printf 'ZEB_PROBE=%q\n' "$work/bin/zeb-orna-probe.exe"
        printf 'ZEB_NATIVE=%q\n' "$work/bin/zebornadump"
        printf 'ZEB_RAW=%q\n' "$work/bin/zeb-orna-hidraw-probe"
        printf 'ZEB_VENDOR_ID=%q\n' "$vendor_id"
        printf 'ZEB_SOAK=%q\n' "$soak"
        printf 'WINEPREFIX=%q\n' "$work/wineprefix"
        printf 'ZEB_RUN_LIMIT=%q\n' "$run_limit"
        printf 'ZEB_ROUNDS=%q\n' "$rounds"
        printf 'ZEB_SCENARIOS=(%s)\n' "${guest_jobs[$guest]}"
    } >"$share/job.sh"
    # The guest's bound: its boot, and each scenario's runs, and the setting
    # up and stopping of its device and wineserver.
    limits[$guest]=90
    listed=()
    eval "listed=(${guest_jobs[$guest]})"
    for scenario in "${listed[@]}"; do
        scenario_load "$scenario"
        limits[$guest]=$((limits[$guest] + 30 + $(scenario_runs "$rounds" | wc -l) * run_limit))
    done
    # QEMU 7.2's instruction counter hangs a guest with two CPUs while it
    # brings up the second: those run on the wall clock, each CPU on a host
    # thread of its own, as on a user's machine.
    options=()
    ((guest_cpus[$guest] > 1)) || options=("${qemu_options[@]}")
    guest_boot "$version" "$work/initramfs.cpio" "$share" "$here/lib/guest-main.sh" "${limits[$guest]}" \
        "${guest_cpus[$guest]}" "${options[@]}" &
    pids[$guest]=$!
done

# Reported as the guests go: a guest writes booted (its uptime) into its
# share once it runs its job, and results/NAME/done once a scenario's results
# are there; each scenario is checked then. After the guests, the scenarios
# that never ended are checked as they are. The guests' time limits bound
# the wait.
passed=0
failed=0
declare -A booted=() reported=()
# load_result SCENARIO: loads the scenario and sets guest and result, its
# guest and its results' folder.
load_result() {
    scenario_load "$1"
    read -r guest _ < <(scenario_guest)
    result=$work/run-$guest/results/$(scenario_name "$1")
}
# report_new [--all]: a line per newly booted guest, a check per newly ended
# scenario (with --all: per scenario not yet checked).
report_new() {
    local f scenario name result
    for f in "${guests[@]}"; do
        if [[ -z ${booted[$f]:-} && -s $work/run-$f/booted ]]; then
            booted[$f]=1
            echo "guest $f: booted after $(cat "$work/run-$f/booted") s"
        fi
    done
    for scenario in "${scenarios[@]}"; do
        name=$(scenario_name "$scenario")
        [[ -z ${reported[$name]:-} ]] || continue
        load_result "$scenario"
        [[ -e $result/done || ${1:-} == --all ]] || continue
        reported[$name]=1
        if report_scenario "$scenario" "$result" "$work/contents"; then
            passed=$((passed + 1))
        else
            failed=$((failed + 1))
        fi
    done
}
running=${#guests[@]}
while ((running > 0)); do
    sleep 1
    running=0
    for guest in "${guests[@]}"; do
        if kill -0 "${pids[$guest]}" 2>/dev/null; then
            running=$((running + 1))
        fi
    done
    report_new
done
for guest in "${guests[@]}"; do
    qemu_status=0
    wait "${pids[$guest]}" || qemu_status=$?
    unset "pids[$guest]"
    share=$work/run-$guest
    if ((qemu_status == 124 || qemu_status == 137)); then
        echo "run-scenarios: the $guest guest ran into its time limit of ${limits[$guest]} s"
    elif [[ ! -e $share/guest-done ]]; then
        echo "run-scenarios: the $guest guest ended before its job did (QEMU status $qemu_status); console:"
        tail -n 30 "$share/console.log" || true
    fi
    echo "guest $guest: $(sed -n 's/.*guest job ended .* after \([0-9.]*\) s/\1/p' "$share/console.log") s from power-on to the job's end"
done
boot_ended=$(date +%s)
report_new --all

# The median of v[1..n], for the timing reports below (it sorts v).
awk_median='
    function median(v, n,    i, j, t) {
        for (i = 2; i <= n; i++)
            for (j = i; j > 1 && v[j - 1] > v[j]; j--) { t = v[j]; v[j] = v[j - 1]; v[j - 1] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }'

# The device's time per request: each of the program's dumps against the
# mean of the raw probe's loops over the same device just before and just
# after it, by the mean time per request and by the median time between
# requests, which stalls of the machine do not move; with several rounds,
# the medians of the rounds as well.
for scenario in "${scenarios[@]}"; do
    load_result "$scenario"
    [[ $then_probe == yes ]] || continue
    lines=()
    for ((round = 1; round <= rounds; round++)); do
        read -r before _ before_gap < <(per_request_us "$result" $((2 * round - 1))) || true
        read -r tool tool_n tool_gap < <(per_request_us "$result" $((2 * round))) || true
        read -r after _ after_gap < <(per_request_us "$result" $((2 * round + 1))) || true
        [[ -n ${before_gap:-} && -n ${tool_gap:-} && -n ${after_gap:-} ]] || continue
        lines+=("$tool $tool_n $before $after $tool_gap $before_gap $after_gap")
    done
    ((${#lines[@]} > 0)) || continue
    printf '%s\n' "${lines[@]}" | awk -v f="$guest" "$awk_median"'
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
# The benchmark: each peer's time per request, by the mean and by the
# median gap, against the floor (the mean of the raw loop's runs just
# before and after its round), and the program's ratios to the others, in
# each round and as the medians of the rounds, with the goals.
for scenario in "${scenarios[@]}"; do
    load_result "$scenario"
    [[ $run == bench ]] || continue
    line=0
    while read -r name peer _; do
        line=$((line + 1))
        read -r mean count gap < <(per_request_us "$result" "$line") || continue
        echo "${name##*-} $peer $mean $count $gap"
    done < <(scenario_runs "$rounds") | awk -v f="$guest" "$awk_median"'
        { mean[$1, $2] = $3; count[$1, $2] = $4; gap[$1, $2] = $5; if ($1 > last) last = $1 }
        END {
            for (r = 1; r < last; r++) {
                if (!((r, "raw") in mean && (r + 1, "raw") in mean && (r, "raw-bounded") in mean &&
                      (r, "native") in mean && (r, "exe") in mean && (r, "python") in mean))
                    continue
                n++
                floor = (mean[r, "raw"] + mean[r + 1, "raw"]) / 2
                floor_gap = (gap[r, "raw"] + gap[r + 1, "raw"]) / 2
                over[n] = (mean[r, "native"] - floor) * 100 / floor
                over_gap[n] = (gap[r, "native"] - floor_gap) * 100 / floor_gap
                bounded[n] = (mean[r, "native"] - mean[r, "raw-bounded"]) * 100 / mean[r, "raw-bounded"]
                exe[n] = mean[r, "exe"] / mean[r, "native"]
                python[n] = mean[r, "python"] / mean[r, "native"]
                printf "BENCH %s round %d: us per request (mean; median gap): raw loop %.1f; %d, bounded raw loop %.1f; %d, native %.1f; %d, exe under Wine %.1f; %d, Python %.1f; %d\n",
                    f, r, floor, floor_gap, mean[r, "raw-bounded"], gap[r, "raw-bounded"], mean[r, "native"],
                    gap[r, "native"], mean[r, "exe"], gap[r, "exe"], mean[r, "python"], gap[r, "python"]
                printf "BENCH %s round %d: native %+.1f %% over the raw loop (%+.1f %% by the median gap), %+.1f %% over the bounded one; exe %.2f x native, Python %.2f x native\n",
                    f, r, over[n], over_gap[n], bounded[n], exe[n], python[n]
            }
            if (n == 0) {
                printf "BENCH %s: no complete round\n", f
                exit
            }
            o = median(over, n); og = median(over_gap, n); b = median(bounded, n)
            e = median(exe, n); p = median(python, n)
            printf "BENCH %s: median of %d round(s): native %+.1f %% over the raw loop (%+.1f %% by the median gap), %+.1f %% over the bounded raw loop (goal within 2 %%: %s, %s); ",
                f, n, o, og, b, (o <= 2) ? "met" : "MISSED", (b <= 2) ? "met" : "MISSED"
            printf "exe under Wine %.2f x native (goal 5: %s), Python %.2f x native (goal 1.5: %s)\n",
                e, (e >= 5) ? "met" : "MISSED", p, (p >= 1.5) ? "met" : "MISSED"
        }'
done
# The soak: each loop's late replies, and each program's runs that failed,
# with their last lines.
for scenario in "${scenarios[@]}"; do
    load_result "$scenario"
    [[ $run == soak ]] || continue
    echo "SOAK $guest (${guest_cpus[$guest]} CPUs): $(cat "$result/soak-exe.out" 2>/dev/null)"
    echo "SOAK $guest (${guest_cpus[$guest]} CPUs): $(cat "$result/soak-raw.out" 2>/dev/null)"
    for peer in exe native; do
        runs=0
        endings=()
        while read -r name run_peer _; do
            [[ $run_peer == "$peer" ]] || continue
            runs=$((runs + 1))
            if [[ $(cat "$result/$name.status" 2>/dev/null) != 0 ]]; then
                endings+=("$name: $(tr -d '\r' <"$result/$name.out" 2>/dev/null | grep -o '!ERROR: .*' | tail -n 1)")
            fi
        done < <(scenario_runs "$rounds")
        echo "SOAK $guest (${guest_cpus[$guest]} CPUs): $peer: ${#endings[@]} of $runs runs failed${endings[*]:+: ${endings[*]}}"
    done
done
ended=$(date +%s)
echo "guests: $((boot_ended - boot_started)) s for ${#scenarios[@]} scenario(s); preparing $((prepared - started)) s; whole run $((ended - started)) s"
echo "$passed passed, $failed failed"
((failed == 0))
