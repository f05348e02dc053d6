# shellcheck shell=bash
# Sourced by the guest runner on the host, after lib/scenario.sh, whose
# scenario_load sets the scenario's variables used here: checks the results
# of a scenario. Runs under the options of the script that sources it.
# shellcheck disable=SC2154
#
# The program's output is compared in a normalised form:
#   - CR LF line ends read as LF;
#   - the first five lines, the banner, are checked and read as "<banner>":
#     an empty line, the title, the maker's notice (any text), the build
#     line "Build: [Mmm dd yyyy]" and an empty line;
#   - progress fields read as "{N%}", N the last percentage: in a file, a
#     run " 0:  1% 0:  2%... 0:  N%" that must count from 1 to N without a
#     gap; on a screen, the one field that the fields were written over.

ZEB_TITLE="ZEBORNADump: ZEB ORNA Dump Utility"
ZEB_BUILD_LINE='^Build: \[(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-9]{4}\]$'
ZEB_FIELDS='( 0:[ 0-9]{2}[0-9]%)+'

# normalise_text TEXT file|screen: sets NORMALISED, or returns 1 with the
# reason in NORMALISE_ERROR.
normalise_text() {
    local rest=${1//$'\r\n'/$'\n'} mode=$2 lines=() i
    NORMALISED=
    NORMALISE_ERROR=
    for i in 1 2 3 4 5; do
        if [[ $rest != *$'\n'* ]]; then
            NORMALISE_ERROR="the banner has fewer than five lines"
            return 1
        fi
        lines+=("${rest%%$'\n'*}")
        rest=${rest#*$'\n'}
    done
    if [[ -n ${lines[0]} || ${lines[1]} != "$ZEB_TITLE" || -z ${lines[2]} ||
        ! ${lines[3]} =~ $ZEB_BUILD_LINE || -n ${lines[4]} ]]; then
        NORMALISE_ERROR="bad banner: $(printf '%q ' "${lines[@]}")"
        return 1
    fi
    local text="<banner>"$'\n' run expected value
    while [[ $rest =~ $ZEB_FIELDS ]]; do
        run=${BASH_REMATCH[0]}
        text+=${rest%%"$run"*}
        rest=${rest#*"$run"}
        if [[ $mode == screen ]]; then
            if ((${#run} != 7)); then
                NORMALISE_ERROR="progress fields side by side, not written in place: '$run'"
                return 1
            fi
            value=${run:3:3}
        else
            expected=1
            for ((i = 0; i < ${#run}; i += 7)); do
                value=${run:i+3:3}
                if ((value != expected)); then
                    NORMALISE_ERROR="progress shows ${value// /}% where $expected% was due"
                    return 1
                fi
                expected=$((expected + 1))
            done
        fi
        text+="{$((value))%}"
    done
    NORMALISED=$text$rest
}

# read_file FILE: sets CONTENT to the file's exact bytes (no NUL bytes).
read_file() {
    CONTENT=$(cat "$1" 2>/dev/null; printf x)
    CONTENT=${CONTENT%x}
}

# check_scenario SCENARIO RESULT CONTENTS: prints one reason per failed
# check; returns 1 if any failed. CONTENTS holds the model's region files.
check_scenario() {
    local scenario=$1 result=$2 contents=$3 failed=0
    scenario_load "$scenario" || { echo "cannot read the scenario"; return 1; }
    fail() { echo "$*"; failed=1; }

    [[ -e $result/setup-error ]] && fail "setup: $(cat "$result/setup-error")"
    if [[ ! -e $result/program.status ]]; then
        fail "the program never finished"
    elif [[ $(cat "$result/program.status") != "$expect_status" ]]; then
        fail "exit status $(cat "$result/program.status"), expected $expect_status"
    fi
    if [[ -s $result/emu-status && $(cat "$result/emu-status") != 0 ]]; then
        fail "the emulator ended with status $(cat "$result/emu-status"): $(head -c 300 "$result/emu.log" 2>/dev/null)"
    fi

    case $run in
        exe)
            read_file "$result/program.out"
            if ! normalise_text "$CONTENT" file; then
                fail "output: $NORMALISE_ERROR"
            elif [[ $NORMALISED != "$expect_output" ]]; then
                fail "output differs: got $(printf '%q' "$NORMALISED"), expected $(printf '%q' "$expect_output")"
            fi
            ;;
        tmux)
            # The screen's lines, with the blank lines below the text dropped.
            read_file "$result/screen"
            local screen=$CONTENT
            while [[ $screen == *$'\n\n' ]]; do screen=${screen%$'\n'}; done
            if ! normalise_text "$screen" screen; then
                fail "screen: $NORMALISE_ERROR"
            elif [[ $NORMALISED != "$expect_screen" ]]; then
                fail "screen differs: got $(printf '%q' "$NORMALISED"), expected $(printf '%q' "$expect_screen")"
            fi
            ;;
    esac

    # With the probe: its runs before and after each of the program's, and
    # the program's further rounds, checked like the first.
    local rounds=1 round probe works=("$result/work")
    if [[ $then_probe == yes ]]; then
        rounds=$(cat "$result/rounds" 2>/dev/null || echo 1)
        for ((round = 1; round <= rounds + 1; round++)); do
            probe=probe$round
            if [[ $(cat "$result/$probe.status" 2>/dev/null) != 0 ]] ||
                ! grep -q '^zeb-orna-probe: 4097 transactions' "$result/$probe.out" 2>/dev/null; then
                fail "$probe: $(head -c 300 "$result/$probe.out" 2>/dev/null)"
            fi
        done
    fi
    for ((round = 2; round <= rounds; round++)); do
        works+=("$result/work-$round")
        if [[ $(cat "$result/program-$round.status" 2>/dev/null) != "$expect_status" ]]; then
            fail "round $round: exit status $(cat "$result/program-$round.status" 2>/dev/null), expected $expect_status"
        fi
    done

    local region file want work
    for work in "${works[@]}"; do
        for region in user debug; do
            if [[ $region == user ]]; then
                file=ZEBORNAUserStore.bin want=$expect_user
            else
                file=ZEBORNADebugStore.bin want=$expect_debug
            fi
            if [[ $want == exact ]]; then
                if [[ ! -e $work/$file ]]; then
                    fail "no ${work##*/}/$file"
                elif ! cmp -s "$work/$file" "$contents/$file"; then
                    fail "${work##*/}/$file differs from the device's contents ($(stat -c %s "$work/$file") bytes)"
                fi
            elif [[ -e $work/$file ]]; then
                fail "${work##*/}/$file exists ($(stat -c %s "$work/$file") bytes)"
            fi
        done
    done
    unset -f fail
    return $failed
}

# report_scenario SCENARIO RESULT CONTENTS: checks the scenario and prints
# "PASS NAME (T s)", or "FAIL NAME (T s)" and the reasons indented below, T
# its time in the guest (left out when unknown); returns 1 on a failure.
report_scenario() {
    local name reasons took=
    name=$(scenario_name "$1")
    reasons=$(check_scenario "$@") || true
    if [[ -s $2/guest-time ]]; then
        took=$(awk '{ printf " (%.1f s)", $2 - $1 }' "$2/guest-time")
    fi
    if [[ -z $reasons ]]; then
        echo "PASS $name$took"
        return 0
    fi
    echo "FAIL $name$took"
    echo "    ${reasons//$'\n'/$'\n'    }"
    return 1
}

# per_request_us RESULT STRETCH: prints the device's time per request over
# the given stretch of its run (with the probe: the odd ones the probe's,
# the even ones the program's), from the first request to the last, in
# microseconds, the request count and the median time between requests.
per_request_us() {
    awk -v n="$2" 'NR == n && $1 == "requests" && $2 > 1 { printf "%.1f %d %d\n", $4 / ($2 - 1), $2, $6 }' \
        "$1/emu-stats" 2>/dev/null
}
