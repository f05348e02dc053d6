#!/bin/bash
# Formats every C++ source of ours with clang-format; --check only reports.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(-i)
[ "${1:-}" = "--check" ] && mode=(--dry-run --Werror)
git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' '*.h.in' |
    grep -v '\.h\.in$' | xargs -r clang-format "${mode[@]}"
