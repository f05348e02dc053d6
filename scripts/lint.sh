#!/bin/bash
# Lints every C++ source of the Linux build with clang-tidy.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
cmake --build --preset default -j"$(nproc)" >/dev/null
root=$(pwd)
sed -n 's/^ *"file": "\(.*\)",\{0,1\}$/\1/p' build/compile_commands.json |
    grep "^$root/" | grep -v "^$root/build" | sort -u |
    xargs -r -P"$(nproc)" -n4 clang-tidy -p build --quiet
