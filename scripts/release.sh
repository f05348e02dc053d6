#!/usr/bin/env bash
# Makes a release: builds zebornadump for every released system, signs the
# Windows executable when a certificate is configured, packs each with
# CPack and writes SHA256SUMS beside the archives.
#
#   scripts/release.sh [FOLDER]     default FOLDER: build-release/
#
# FOLDER ends up holding the archives and SHA256SUMS, made afresh; the
# builds lie in FOLDER/build/PRESET. The builds are dated SOURCE_DATE_EPOCH
# when it is set, else by the last commit, and give the same bytes on every
# run.
#
# Signing, from the environment (paths to files kept outside the repository):
#   ZEB_SIGN_PKCS12          PKCS#12 file with the code-signing certificate and key
#   ZEB_SIGN_PASSWORD_FILE   file holding its password
#   ZEB_SIGN_TIMESTAMP_URL   RFC 3161 time-stamp server (optional; none by default)
set -euo pipefail
# The settings' files, and FOLDER, as seen from where the script was called.
for setting in ZEB_SIGN_PKCS12 ZEB_SIGN_PASSWORD_FILE; do
    if [ -n "${!setting:-}" ]; then
        declare "$setting=$(realpath -- "${!setting}")"
    fi
done
out=""
[ $# -eq 0 ] || out=$(realpath -m -- "$1")
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
out=${out:-$root/build-release}
jobs=$(nproc)

# The released systems, one configure preset each.
presets=(mingw linux)

mkdir -p "$out"
[ -d "$out" ] || exit 1
if [ "$out" = "$root" ]; then
    echo "release.sh: FOLDER must not be the source folder" >&2
    exit 2
fi
umask 022

signing=(
    "-DZEB_SIGN_PKCS12=${ZEB_SIGN_PKCS12:-}"
    "-DZEB_SIGN_PASSWORD_FILE=${ZEB_SIGN_PASSWORD_FILE:-}"
    "-DZEB_SIGN_TIMESTAMP_URL=${ZEB_SIGN_TIMESTAMP_URL:-}"
)
if [ -n "${ZEB_SIGN_PKCS12:-}" ]; then
    echo "signing with $ZEB_SIGN_PKCS12"
else
    echo "no ZEB_SIGN_PKCS12: the executable stays unsigned"
fi

rm -rf "${out:?}/build" "$out"/*.zip "$out"/*.tar.gz "$out/SHA256SUMS"
mkdir -p "$out/build"
for preset in "${presets[@]}"; do
    build=$out/build/$preset
    echo "=== $preset"
    timeout 600 cmake --preset "$preset" -B "$build" -DZEB_BUILD_TESTS=OFF \
        -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "${signing[@]}" >"$out/build/configure-$preset.log" ||
        { cat "$out/build/configure-$preset.log"; exit 1; }
    timeout 1200 cmake --build "$build" --target zebornadump -j "$jobs"
    (cd "$build" && timeout 600 cpack >"$out/build/cpack-$preset.log") ||
        { cat "$out/build/cpack-$preset.log"; exit 1; }
    cp "$build"/packages/zebornadump-* "$out/"
done

cd "$out"
archives=(zebornadump-*)
sha256sum -- "${archives[@]}" >SHA256SUMS
echo "=== $out"
cat SHA256SUMS
