#!/bin/bash
# The tool's main job on Linux: builds zebornadump-sim (the tool on the
# simulated Windows platform, whose bus holds one ZEB ORNA) and runs it in a
# fresh folder, dump/, which then holds the two files.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh" "$root/scripts/packages/base.txt"
cd "$root"
cmake --preset default >/dev/null
cmake --build --preset default --target zebornadump -j"$(nproc)" >/dev/null
rm -rf dump && mkdir dump && cd dump
status=0
"$root/build/zebornadump-sim" || status=$?
echo
sha256sum ZEBORNAUserStore.bin ZEBORNADebugStore.bin 2>/dev/null || true
exit $status
