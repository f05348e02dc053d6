#!/bin/bash
# Runs every test: installs what is missing, then the Linux suite, the native
# Linux program's tests, the Linux suite with AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows executable's tests under Wine, and
# the device suite in a QEMU guest.
#   --quick   only the Linux suite and the native program's
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
jobs=$(nproc)
"$root/scripts/install-deps.sh"

step() { printf '\n=== %s\n' "$*"; }

step "format check"
scripts/format.sh --check
scripts/shellcheck.sh

step "Linux build and tests"
cmake --preset default >/dev/null
cmake --build --preset default -j"$jobs"
ctest --preset default -j"$jobs"

step "native Linux build and tests"
cmake --preset linux >/dev/null
cmake --build --preset linux -j"$jobs"
ctest --preset linux -j"$jobs"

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
