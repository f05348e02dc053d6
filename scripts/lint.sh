#!/bin/bash
# Lints every C++ source of the Linux builds with clang-tidy: the simulated
# build's, then the native program's sources that only it compiles.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
sources() {
    sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' "$1/compile_commands.json" |
        grep "^$root/" | grep -v "^$root/build" | sort -u
}
for preset in default linux; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j"$(nproc)" >/dev/null
done
sources build | xargs -r -P"$(nproc)" -n4 clang-tidy -p build --quiet
comm -13 <(sources build) <(sources build-linux) |
    xargs -r -P"$(nproc)" -n4 clang-tidy -p build-linux --quiet
