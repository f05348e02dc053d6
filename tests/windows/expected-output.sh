# shellcheck shell=bash
# Sourced by the checks of zebornadump.exe and of the native zebornadump:
# what the program prints when no ZEB ORNA is attached, one line per array
# element.

# The build date that the banner must show: the day, in UTC, of the
# build's SOURCE_DATE_EPOCH (which the caller's environment holds).
build_date_ok() {
    local shown=$1 epoch=${SOURCE_DATE_EPOCH:?must hold the SOURCE_DATE_EPOCH of the build}
    [ "$shown" = "$(LC_ALL=C date -u -d "@$epoch" '+%b %e %Y')" ]
}

# Fills the array no_device_lines, taking the build date from the line that
# the program printed (checked with build_date_ok).
expected_no_device_lines() {
    local build_date=$1
    # shellcheck disable=SC2034
    no_device_lines=(
        ""
        "ZEBORNADump: ZEB ORNA Dump Utility"
        "Copyright (c) ZEB. Saves the User Store and Debug Store of one ZEB ORNA."
        "Build: [$build_date]"
        ""
        "!ERROR: Unable to find ZEB5"
        ""
    )
}

# Reports one check: name, then a status of 0 for a pass.
failures=0
check() {
    local name=$1 status=$2
    if [ "$status" = 0 ]; then
        echo "ok: $name"
    else
        echo "FAILED: $name"
        failures=$((failures + 1))
    fi
}

# Checks a run with no ZEB ORNA in the current folder: exit status 255,
# standard output exactly the banner (with the build's date) and the error,
# each line ending in EOL (a printf escape: '\n' or '\r\n'), and no file.
#   check_no_device_run STATUS STDOUT_FILE EXE EOL
check_no_device_run() {
    local rc=$1 stdout=$2 exe=$3 eol=$4 shown dated expected actual
    check "exit status 255" "$([ "$rc" = 255 ] && echo 0 || echo 1)"
    shown=$(sed -n '4{s/\r$//;s/^Build: \[\(.*\)\]$/\1/;p}' "$stdout")
    build_date_ok "$shown" "$exe" && dated=0 || dated=1
    check "the build date is the day of the build ('$shown')" "$dated"
    expected_no_device_lines "$shown"
    expected=$(printf "%s$eol" "${no_device_lines[@]}"; echo x)
    actual=$(cat "$stdout"; echo x)
    check "standard output is exactly the banner and the error" \
        "$([ "$expected" = "$actual" ] && echo 0 || echo 1)"
    check "no file is created" "$([ -z "$(ls -A .)" ] && echo 0 || echo 1)"
}
