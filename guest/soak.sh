#!/bin/bash
# The soak: how often replies come late under Wine on a guest with several
# CPUs, against the native loop's and program's on the same guest, so that
# a newer Wine can be checked again.
#
#   guest/soak.sh [--cpus N] [--transactions N] [--runs N] [FRONT]...
#
# For each FRONT (uhid, gadget; default uhid) one guest with N CPUs
# (default 4) on the wall clock runs zeb-orna-probe.exe under Wine and the
# hidraw probe, each over N transactions (default 30000) with every read
# bounded by 2 s, then zebornadump.exe and the native zebornadump in turn,
# N times each (default 5). Prints each loop's late replies and each
# program's failed runs with their last lines. Builds what it needs, as the
# device suite does (guest/run-device-suite.sh); exits non-zero when any
# reply came late or any run failed.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

usage() {
    sed -n '/^# The soak/,/^set -euo/{/^set/d; s/^# \{0,1\}//; p}' "${BASH_SOURCE[0]}"
    exit 2
}

cpus=4
transactions=30000
runs=5
while (($# > 0)); do
    case $1 in
        --cpus | --transactions | --runs) (($# >= 2)) || usage ;;&
        --cpus) cpus=$2; shift 2 ;;
        --transactions) transactions=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        -h | --help) usage ;;
        -*) usage ;;
        *) break ;;
    esac
done
for number in "$cpus" "$transactions" "$runs"; do
    [[ $number =~ ^[1-9][0-9]*$ ]] || usage
done
fronts=("${@:-uhid}")
scenarios=()
for front in "${fronts[@]}"; do
    [[ -f $here/soak/$front.scn ]] || usage
    scenarios+=("$here/soak/$front.scn")
done

# Each run's bound: the Wine loop at up to 10 ms per transaction, and a
# minute to start.
limit=$((transactions / 100 + 60))
exec "$here/run-device-suite.sh" --cpus "$cpus" --soak "$transactions" --rounds "$runs" --limit "$limit" \
    --work build/soak -- "${scenarios[@]}"
