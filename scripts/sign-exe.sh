#!/usr/bin/env bash
# Signs a Windows executable in place with an Authenticode signature (SHA-256).
#
#   sign-exe.sh PKCS12 PASSWORD_FILE TIMESTAMP_URL EXE
#
# PASSWORD_FILE holds the PKCS#12 file's password; osslsigncode reads it
# there, so it is never on a command line. TIMESTAMP_URL is an RFC 3161
# time-stamp server, or empty for no time stamp.
set -euo pipefail

if [ $# -ne 4 ]; then
    echo "usage: sign-exe.sh PKCS12 PASSWORD_FILE TIMESTAMP_URL EXE" >&2
    exit 2
fi
pkcs12=$1
password_file=$2
timestamp_url=$3
exe=$4

for file in "$pkcs12" "$password_file" "$exe"; do
    if [ ! -r "$file" ]; then
        echo "sign-exe.sh: cannot read '$file'" >&2
        exit 1
    fi
done

timestamp=()
[ -z "$timestamp_url" ] || timestamp=(-ts "$timestamp_url")
signed=$exe.signed
rm -f "${signed:?}"
timeout 120 osslsigncode sign -pkcs12 "$pkcs12" -readpass "$password_file" -h sha256 \
    -n "ZEB ORNA Dump Utility" "${timestamp[@]}" -in "$exe" -out "$signed" >/dev/null
mv -f "$signed" "$exe"
echo "signed $exe"
