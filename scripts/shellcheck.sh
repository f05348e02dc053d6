#!/bin/bash
# Checks every shell script of ours with shellcheck (settings in
# .shellcheckrc): the *.sh files, the scripts named without the ending (found
# by their #! line) and the device scenarios, which are bash fragments that
# only set variables. A script that runs on its own must also set the strict
# options, or say in a comment "# Not set -euo pipefail: WHY"; a sourced file
# runs under the options of the script that sources it.
set -euo pipefail
cd "$(dirname "$0")/.."
shebang='^#!(/usr/bin/env |/bin/busybox )?[/a-z]*sh$'
strict='^(set -euo pipefail|set -eu -o pipefail|# Not set -euo pipefail: .+)$'
scripts=()
status=0
while IFS= read -r -d '' file; do
    [[ -f $file ]] || continue
    first=
    IFS= read -r first <"$file" || true
    if [[ $first =~ $shebang ]]; then
        scripts+=("$file")
        if ! grep -qE "$strict" "$file"; then
            echo "$file: sets no set -euo pipefail and says not why"
            status=1
        fi
    elif [[ $file == *.sh ]]; then
        scripts+=("$file")
    fi
done < <(git ls-files -z --cached --others --exclude-standard)
shellcheck -- "${scripts[@]}" || status=1
mapfile -d '' scenarios < <(git ls-files -z --cached --others --exclude-standard -- 'guest/scenarios/*.scn')
if ((${#scenarios[@]} > 0)); then
    shellcheck --shell=bash --exclude=SC2034 -- "${scenarios[@]}" || status=1
fi
exit $status
