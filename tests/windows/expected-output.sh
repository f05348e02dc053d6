# Sourced by the checks of zebornadump.exe: what the program prints when no
# ZEB ORNA is attached, one line per array element.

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
