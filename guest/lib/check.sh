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

ZEB_TITLE=${ZEB_TRANSCRIPT[1]:?guest/lib/scenario.sh is sourced first}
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

# check_output KIND FILE EXPECTED: prints why FILE, normalised as KIND (file
# or screen), is not EXPECTED; nothing when it is.
check_output() {
    local text=
    read_file "$2"
    text=$CONTENT
    if [[ $1 == screen ]]; then
        # The screen's lines, with the blank lines below the text dropped.
        while [[ $text == *$'\n\n' ]]; do text=${text%$'\n'}; done
    fi
    if ! normalise_text "$text" "$1"; then
        echo "${1/file/output}: $NORMALISE_ERROR"
    elif [[ $NORMALISED != "$3" ]]; then
        echo "${1/file/output} differs: got $(printf '%q' "$NORMALISED"), expected $(printf '%q' "$3")"
    fi
}

# check_scenario SCENARIO RESULT CONTENTS: prints one reason per failed
# check; returns 1 if any failed. CONTENTS holds the model's region files.
check_scenario() {
    local scenario=$1 result=$2 contents=$3 failed=0
    scenario_load "$scenario" || { echo "cannot read the scenario"; return 1; }
    fail() { echo "$*"; failed=1; }

    [[ -e $result/setup-error ]] && fail "setup: $(cat "$result/setup-error")"
    if [[ -s $result/emu-status && $(cat "$result/emu-status") != 0 ]]; then
        fail "the emulator ended with status $(cat "$result/emu-status"): $(head -c 300 "$result/emu.log" 2>/dev/null)"
    fi

    # Every run of the scenario: the probes' loops must have gone through;
    # the program's runs (the first one named "program") must end as
    # expected and leave the expected files.
    local rounds name peer work status label reason region file want
    rounds=$(cat "$result/rounds" 2>/dev/null || echo 1)
    while read -r name peer work; do
        status=$(cat "$result/$name.status" 2>/dev/null) || status=
        if [[ $peer == soak-* ]]; then
            if [[ $status != 0 ]] || ! grep -q ': soak of [0-9]* transactions: 0 late replies$' "$result/$name.out" 2>/dev/null; then
                fail "$name: $(head -c 300 "$result/$name.out" 2>/dev/null)"
            fi
            continue
        fi
        if [[ $peer == probe || $peer == raw* ]]; then
            if [[ $status != 0 ]] || ! grep -q '^zeb-orna-[a-z-]*probe: 4097 transactions' "$result/$name.out" 2>/dev/null; then
                fail "$name: $(head -c 300 "$result/$name.out" 2>/dev/null)"
            fi
            continue
        fi
        label="" reason=""
        [[ $name == program ]] || label="$name: "
        if [[ -z $status ]]; then
            fail "${label:-the program }never finished"
        elif [[ $status != "$expect_status" ]]; then
            fail "${label}exit status $status, expected $expect_status"
        fi
        if [[ $name == program && $run == tmux ]]; then
            reason=$(check_output screen "$result/screen" "$expect_screen")
        elif [[ $name == program || $peer != python ]]; then
            reason=$(check_output file "$result/$name.out" "$expect_output")
        fi
        [[ -z $reason ]] || fail "$label$reason"
        for region in user debug; do
            if [[ $region == user ]]; then
                file=ZEBORNAUserStore.bin want=$expect_user
            else
                file=ZEBORNADebugStore.bin want=$expect_debug
            fi
            if [[ $want == exact ]]; then
                if [[ ! -e $result/$work/$file ]]; then
                    fail "no $work/$file"
                elif ! cmp -s "$result/$work/$file" "$contents/$file"; then
                    fail "$work/$file differs from the device's contents ($(stat -c %s "$result/$work/$file") bytes)"
                fi
            elif [[ -e $result/$work/$file ]]; then
                fail "$work/$file exists ($(stat -c %s "$result/$work/$file") bytes)"
            fi
        done
    done < <(scenario_runs "$rounds")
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
