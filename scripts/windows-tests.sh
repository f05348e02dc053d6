#!/usr/bin/env bash
# Builds zebornadump.exe and the Windows tests with mingw-w64 (preset mingw,
# folder build-mingw/) and runs them under Wine, in a prefix inside the build
# folder, without a display. Ends with ctest's summary; exits non-zero on any
# failure. Installs missing Debian packages first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)

timeout 2400 scripts/install-deps.sh scripts/packages/windows.txt || exit 1

prefix=$root/build-mingw/wine-prefix
stop_wine() { tests/windows/wine-run.sh "$prefix" --stop >/dev/null 2>&1 || true; }
trap stop_wine EXIT

timeout 600 cmake --preset mingw || exit 1
timeout 1800 cmake --build --preset mingw -j "$jobs" || exit 1
timeout 1200 ctest --preset mingw -j "$jobs"
