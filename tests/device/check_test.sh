#!/bin/bash
# Tests of the device suite's checks (guest/lib/check.sh): a faulty run must
# never pass them, a correct one must.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../guest/lib/scenario.sh
source "$here/../../guest/lib/scenario.sh"
# shellcheck source=../../guest/lib/check.sh
source "$here/../../guest/lib/check.sh"

failures=0
expect() {  # expect DESCRIPTION COMMAND...: COMMAND must succeed
    local what=$1
    shift
    if ! "$@"; then
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

fields() {  # fields FROM TO: the redirected progress output
    local i
    for ((i = $1; i <= $2; i++)); do printf ' 0:%3d%%' "$i"; done
}

# The program's output, from the transcript's pieces (guest/lib/scenario.sh).
banner=$(printf '%s\n' "${ZEB_TRANSCRIPT[@]:0:3}" "Build: [Dec  8 2026]")$'\n\n'
head=${ZEB_HEAD#<banner>$'\n'}
user=$ZEB_USER
debug=$ZEB_DEBUG
success="$banner$head$user$(fields 1 100)"$'\n'"$debug$(fields 1 100)"$'\n\n'"${ZEB_TRANSCRIPT[14]}"$'\n'

normalises_to() {  # normalises_to TEXT MODE EXPECTED
    normalise_text "$1" "$2" && [[ $NORMALISED == "$3" ]]
}
refused_with() {  # refused_with TEXT MODE REASON
    ! normalise_text "$1" "$2" && [[ $NORMALISE_ERROR == *"$3"* ]]
}

expect "a success run reads as the success transcript" \
    normalises_to "$success" file "$ZEB_SUCCESS"
expect "CR LF line ends read as LF" \
    normalises_to "${success//$'\n'/$'\r\n'}" file "$ZEB_SUCCESS"
expect "the last field shown stays in the normalised text" \
    normalises_to "$banner$head$user$(fields 1 7)!ERROR: x (1)" file \
    "$ZEB_HEAD$ZEB_USER{7%}!ERROR: x (1)"
expect "a gap in the progress is refused" \
    refused_with "$banner$head$user$(fields 1 5)$(fields 7 100)" file "6% was due"
expect "progress that does not start at 1 is refused" \
    refused_with "$banner$head$user$(fields 100 100)" file "1% was due"
expect "a wrong build line is refused" \
    refused_with "${success/Dec  8/Dec 08x}" file "bad banner"
expect "a wrong title is refused" \
    refused_with "${success/Dump Utility/Dumper}" file "bad banner"
expect "a missing banner line is refused" \
    refused_with $'\n'"${ZEB_TRANSCRIPT[1]}"$'\n' file "fewer than five lines"
expect "a screen with the fields written in place reads as the transcript" \
    normalises_to "$banner$head$user 0:100%"$'\n'"$debug 0:100%"$'\n\n'"${ZEB_TRANSCRIPT[14]}"$'\n' screen "$ZEB_SUCCESS"
expect "a screen with fields side by side is refused" \
    refused_with "$success" screen "not written in place"

# check_scenario on made-up results.
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
mkdir -p "$work/contents"
head -c 65536 /dev/zero >"$work/contents/ZEBORNAUserStore.bin"
head -c 131072 /dev/zero >"$work/contents/ZEBORNADebugStore.bin"
cat >"$work/success.scn" <<'EOF'
front=uhid
expect_status=0
expect_output=$ZEB_SUCCESS
expect_user=exact
expect_debug=exact
EOF
make_result() {  # make_result NAME STATUS: a result of a correct success run
    local result=$work/$1
    mkdir -p "$result/work"
    printf '%s' "$success" >"$result/program.out"
    echo "$2" >"$result/program.status"
    echo 0 >"$result/emu-status"
    cp "$work/contents/"*.bin "$result/work/"
    echo "$result"
}

result=$(make_result good 0)
expect "a correct success run passes" test -z "$(check_scenario "$work/success.scn" "$result" "$work/contents")"

# The lines printed as each scenario ends.
echo "100.25 112.75" >"$result/guest-time"
expect "a passing scenario reports PASS with its time in the guest" \
    test "$(report_scenario "$work/success.scn" "$result" "$work/contents")" = "PASS success (12.5 s)"
result=$(make_result reported 255)
status=0
report=$(report_scenario "$work/success.scn" "$result" "$work/contents") || status=$?
expect "a failing scenario reports FAIL and its reasons, indented" \
    test "$report" = $'FAIL success\n    exit status 255, expected 0'
expect "a failing scenario's report returns 1" test "$status" = 1

result=$(make_result flipped 0)
printf '\x01' | dd of="$result/work/ZEBORNADebugStore.bin" bs=1 seek=131071 conv=notrunc status=none
reasons=$(check_scenario "$work/success.scn" "$result" "$work/contents") || true
expect "a changed byte in a file fails the run" grep -q "ZEBORNADebugStore.bin differs" <<<"$reasons"

result=$(make_result status 255)
reasons=$(check_scenario "$work/success.scn" "$result" "$work/contents") || true
expect "a wrong exit status fails the run" grep -q "exit status 255, expected 0" <<<"$reasons"

result=$(make_result unfinished 0)
rm "$result/program.status"
reasons=$(check_scenario "$work/success.scn" "$result" "$work/contents") || true
expect "a run that never finished fails" grep -q "never finished" <<<"$reasons"

sed 's/expect_debug=exact/expect_debug=absent/' "$work/success.scn" >"$work/no-debug.scn"
result=$(make_result extra 0)
reasons=$(check_scenario "$work/no-debug.scn" "$result" "$work/contents") || true
expect "a file that must not exist fails the run" grep -q "ZEBORNADebugStore.bin exists" <<<"$reasons"

result=$(make_result emulator 0)
echo 1 >"$result/emu-status"
reasons=$(check_scenario "$work/success.scn" "$result" "$work/contents") || true
expect "an emulator failure fails the run" grep -q "the emulator ended with status 1" <<<"$reasons"

sed 's/^expect_debug=exact$/&\nthen_probe=yes/' "$work/success.scn" >"$work/probe.scn"
result=$(make_result probe 0)
for probe in probe1 probe2; do
    echo 0 >"$result/$probe.status"
    echo "zeb-orna-probe: 4097 transactions in 1 us, 0.0 us each" >"$result/$probe.out"
done
expect "a run with both probe loops passes" test -z "$(check_scenario "$work/probe.scn" "$result" "$work/contents")"
echo "zeb-orna-probe: ReadFile failed (1460)" >"$result/probe2.out"
reasons=$(check_scenario "$work/probe.scn" "$result" "$work/contents") || true
expect "a failed probe loop fails the run" grep -q "probe2: zeb-orna-probe: ReadFile failed" <<<"$reasons"

# Two timing rounds: the second program run and the third probe run count.
result=$(make_result rounds 0)
echo 2 >"$result/rounds"
for probe in probe1 probe2 probe3; do
    echo 0 >"$result/$probe.status"
    echo "zeb-orna-probe: 4097 transactions in 1 us, 0.0 us each" >"$result/$probe.out"
done
echo 0 >"$result/program-2.status"
cp "$result/program.out" "$result/program-2.out"
cp -r "$result/work" "$result/work-2"
expect "a run with two good rounds passes" test -z "$(check_scenario "$work/probe.scn" "$result" "$work/contents")"
rm "$result/work-2/ZEBORNAUserStore.bin"
echo 255 >"$result/program-2.status"
rm "$result/probe3.status"
reasons=$(check_scenario "$work/probe.scn" "$result" "$work/contents") || true
expect "a failed second round fails the run" grep -q "program-2: exit status 255, expected 0" <<<"$reasons"
expect "a missing file of the second round fails the run" grep -q "no work-2/ZEBORNAUserStore.bin" <<<"$reasons"
expect "a missing probe run after the second round fails the run" grep -q "^probe3: " <<<"$reasons"

# The benchmark and the soak: every run of every peer counts. fake_runs
# SCENARIO RESULT ROUNDS: correct results of all the scenario's runs.
fake_runs() {
    local name peer run_work
    scenario_load "$1"
    echo "$3" >"$2/rounds"
    while read -r name peer run_work; do
        mkdir -p "$2/$run_work"
        echo 0 >"$2/$name.status"
        case $peer in
            soak-*) echo "zeb-orna-probe: soak of 30000 transactions: 0 late replies" >"$2/$name.out" ;;
            raw*) echo "zeb-orna-hidraw-probe: 4097 transactions in 1 us, 0.0 us each" >"$2/$name.out" ;;
            *)
                printf '%s' "$success" >"$2/$name.out"
                cp "$work/contents/"*.bin "$2/$run_work/"
                ;;
        esac
    done < <(scenario_runs "$3")
}
sed 's/^front=uhid$/&\nrun=bench/' "$work/success.scn" >"$work/bench.scn"
result=$(make_result bench 0)
fake_runs "$work/bench.scn" "$result" 2
expect "a benchmark whose runs all went right passes" \
    test -z "$(check_scenario "$work/bench.scn" "$result" "$work/contents")"
expect "the benchmark runs the floor after its last round" test -e "$result/raw-3.status"
printf '\x01' | dd of="$result/work-python-2/ZEBORNAUserStore.bin" bs=1 seek=7 conv=notrunc status=none
echo "zeb-orna-hidraw-probe: read failed (5) at transaction 9" >"$result/raw-bounded-1.out"
echo 255 >"$result/exe-2.status"
reasons=$(check_scenario "$work/bench.scn" "$result" "$work/contents") || true
expect "a wrong file of the Python peer fails the benchmark" \
    grep -q "^work-python-2/ZEBORNAUserStore.bin differs" <<<"$reasons"
expect "a failed floor loop fails the benchmark" grep -q "^raw-bounded-1: zeb-orna-hidraw-probe: read failed" <<<"$reasons"
expect "a failed run of the executable fails the benchmark" grep -q "^exe-2: exit status 255, expected 0" <<<"$reasons"

sed 's/^front=uhid$/&\nrun=soak/' "$work/success.scn" >"$work/soak.scn"
result=$(make_result soak 0)
fake_runs "$work/soak.scn" "$result" 1
expect "a soak without a late reply passes" test -z "$(check_scenario "$work/soak.scn" "$result" "$work/contents")"
echo "zeb-orna-probe: soak of 30000 transactions: 2 late replies (first at transaction 2151)" >"$result/soak-exe.out"
echo 1 >"$result/soak-exe.status"
printf '%s' "${success%%Downloading Debug*}!ERROR: Read transport failure (1460)" >"$result/native-1.out"
reasons=$(check_scenario "$work/soak.scn" "$result" "$work/contents") || true
expect "late replies fail the soak, with the loop's line" grep -q "^soak-exe: .*2 late replies" <<<"$reasons"
expect "a native run's wrong output fails the soak" grep -q "^native-1: output differs" <<<"$reasons"

# Every scenario of the suite reads, and its guest has the CPUs it needs:
# one where the executable runs, two or more for the native program alone.
for scenario in "$here"/../../guest/scenarios/*.scn "$here"/../../guest/soak/*.scn; do
    expect "$(scenario_name "$scenario") reads" scenario_load "$scenario"
    read -r guest cpus < <(scenario_guest)
    if [[ $run == soak || ($program == native && $run != bench) ]]; then
        expect "$guest runs on several CPUs" test "$cpus" -ge 2
    else
        expect "$guest runs on one CPU" test "$cpus" = 1
    fi
done

if ((failures > 0)); then
    echo "$failures check(s) of the device suite's checks failed"
    exit 1
fi
echo "all checks of the device suite's checks passed"
