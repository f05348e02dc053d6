#!/bin/bash
# Builds and runs the transaction benchmark, then times whole runs of
# zebornadump-sim on its default bus (one ZEB ORNA, real 25 ms pauses).
#   bench/run.sh [RUNS]   RUNS whole runs for the median (default 20)
# Goals: the tool adds under 1 us per transaction to the device model's own
# time, and a whole run stays within 1.2 times its floor of three 25 ms pauses.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-20}
"$root/scripts/install-deps.sh" "$root/scripts/packages/base.txt"
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target zeb_bench zebornadump -j"$(nproc)" >/dev/null

echo "=== time per transaction"
out=$(timeout 600 build/bench/zeb_bench --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true)
echo "$out"
# The median per_transaction of one benchmark, in ns.
per_transaction() {
    echo "$out" | awk -v name="$1_median" '$1 == name {
        for (i = 2; i <= NF; ++i) if ($i ~ /^per_transaction=/) {
            v = substr($i, 17); unit = v; gsub(/[0-9.e+-]/, "", unit); sub(/[a-z]+$/, "", v)
            scale = unit == "us" ? 1000 : unit == "ms" ? 1e6 : unit == "s" ? 1e9 : 1
            printf "%.1f", v * scale
        }
    }'
}
floor=$(per_transaction ModelFloor)
model=$(per_transaction RangeOverModel)
windows=$(per_transaction RangeOverWindowsLoader)
awk -v f="$floor" -v m="$model" -v w="$windows" 'BEGIN {
    printf "model alone %.1f ns; protocol adds %.1f ns; Windows loader on the simulated bus adds %.1f ns\n", f, m - f, w - f
    printf "the tool adds %.1f ns per transaction: goal (< 1000 ns) %s\n", w - f, w - f < 1000 ? "met" : "MISSED"
}'

echo
echo "=== whole run of zebornadump-sim, median of $runs"
work=$(mktemp -d)
trap 'rm -rf -- "${work:?}"' EXIT
cd "$work"
times=()
for ((i = 0; i < runs; ++i)); do
    rm -f ZEBORNAUserStore.bin ZEBORNADebugStore.bin
    start=$(date +%s%N)
    timeout 60 "$root/build/zebornadump-sim" >/dev/null
    end=$(date +%s%N)
    if [ ! -s ZEBORNAUserStore.bin ] || [ ! -s ZEBORNADebugStore.bin ]; then
        echo "run $i wrote no files"
        exit 1
    fi
    times+=($(((end - start) / 1000)))
done
printf '%s\n' "${times[@]}" | sort -n | awk -v floor=75000 '{ t[NR] = $1 } END {
    median = NR % 2 ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
    printf "min %.2f ms, median %.2f ms, max %.2f ms; floor 75 ms; median / floor = %.3f\n", t[1] / 1000, median / 1000, t[NR] / 1000, median / floor
    printf "goal (<= 1.2 x floor = 90 ms) %s\n", median <= 1.2 * floor ? "met" : "MISSED"
}'
