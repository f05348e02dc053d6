#!/bin/bash
# Runs every test: installs what is missing, then the Linux suite, the same
# suite with AddressSanitizer and UndefinedBehaviorSanitizer, the Windows
# executable's tests under Wine, and the device suite in a QEMU guest.
#   --quick   only the Linux suite
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
"$root/scripts/install-deps.sh"

step() { printf '\n=== %s\n' "$*"; }

step "format check"
scripts/format.sh --check

step "Linux build and tests"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

[ "${1:-}" = "--quick" ] && exit 0

step "Linux tests with AddressSanitizer and UndefinedBehaviorSanitizer"
cmake --preset asan >/dev/null
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs"

if [ -x scripts/windows-tests.sh ]; then
    step "Windows executable under Wine"
    scripts/windows-tests.sh
fi

if [ -x scripts/release-tests.sh ]; then
    step "Release: reproducible builds, signing, archives"
    scripts/release-tests.sh
fi

if [ -x guest/run-device-suite.sh ]; then
    step "Device suite in a QEMU guest"
    guest/run-device-suite.sh
fi
