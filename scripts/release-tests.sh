#!/usr/bin/env bash
# Checks of the release (scripts/release.sh), in a temporary folder:
#   - the archives' normaliser (tests/release/normalise_archive_test.py);
#   - reproducible: two releases, from two copies of the tree in different
#     folders, made one after the other in time zones 26 hours apart, are
#     byte for byte the same; where they differ, diffoscope shows how;
#   - signed: a release signed with a code-signing certificate of a
#     throwaway certificate authority, and time-stamped by a time-stamp
#     server of that authority on this machine, verifies against it, its
#     executable is the unsigned release's plus the signature, and the
#     password appears in no file and no output of the build;
#   - archives: each archive unpacks to its files, and the program in it
#     runs (the .exe under Wine) and prints the banner and the no-device
#     error; SHA256SUMS matches the archives; `cmake --install` of the
#     Linux build installs the program and the udev rule alone.
# shellcheck source-path=SCRIPTDIR/..
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

timeout 2400 scripts/install-deps.sh scripts/packages/windows.txt
source tests/windows/expected-output.sh

# The releases run as a maker runs them, dated by the last commit; the
# checks of the banner read that date here.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH
version=$(sed -n 's/^project(ZEBORNADump VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
work=$(mktemp -d "${TMPDIR:-/tmp}/zebornadump-release.XXXXXX")
[ -d "$work" ] || exit 1
prefix=$work/wine-prefix
wine_run=$root/tests/windows/wine-run.sh
tsa_pid=""
# shellcheck disable=SC2317 # called by the trap
cleanup() {
    [ -z "$tsa_pid" ] || kill "$tsa_pid" 2>/dev/null || true
    "$wine_run" "$prefix" --stop >/dev/null 2>&1 || true
    rm -rf "${work:?}"
}
trap cleanup EXIT

# release LOG TREE FOLDER [ENV...]: runs TREE's release.sh into FOLDER with
# the environment given; shows its output only on failure.
release() {
    local log=$1 tree=$2 folder=$3
    shift 3
    if ! env -u SOURCE_DATE_EPOCH "$@" "$tree/scripts/release.sh" "$folder" >"$log" 2>&1; then
        cat "$log"
        echo "FAILED: the release of $tree"
        exit 1
    fi
}

# copy_tree FOLDER: the files of the working tree that git knows or would
# add, committed in a repository of their own with the last commit's date.
copy_tree() {
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard |
        while IFS= read -r -d '' file; do
            if [ -e "$file" ]; then printf '%s\0' "$file"; fi
        done |
        tar --null -T - -cf - | tar -C "$1" -xf -
    git -C "$1" init -q
    git -C "$1" add -A
    GIT_COMMITTER_DATE="$SOURCE_DATE_EPOCH +0000" git -C "$1" -c user.name=release-tests \
        -c user.email=release-tests@localhost commit -qm "the tree under test"
}

echo "=== archives normalised"
# Both builds below run as one user on one file system, so the order and
# the owners of the archives' entries are checked here.
timeout 120 python3 tests/release/normalise_archive_test.py && normalised=0 || normalised=1
check "the archives' entries are sorted, dated and owned alike" "$normalised"

echo "=== reproducible"
first=$work/a/zebornadump
second=$work/b/another/checkout-of-zebornadump
reports=$root/build-release-tests
rm -rf "${reports:?}"
copy_tree "$first"
copy_tree "$second"
# POSIX time zones, no tzdata needed: UTC-12 and UTC+14.
release "$work/first.log" "$first" "$first/release" TZ=XST+12
release "$work/second.log" "$second" "$second/release" TZ=YST-14
files=$(cd "$first/release" && find . -maxdepth 1 -type f -printf '%f\n' | sort)
check "both releases hold the same files: $(echo "$files" | tr '\n' ' ')" \
    "$([ "$files" = "$(cd "$second/release" && find . -maxdepth 1 -type f -printf '%f\n' | sort)" ] &&
        echo 0 || echo 1)"
for file in $files; do
    same=0
    if ! cmp -s "$first/release/$file" "$second/release/$file"; then
        same=1
        mkdir -p "$reports"
        timeout 600 diffoscope --no-progress --text "$reports/$file.txt" \
            "$first/release/$file" "$second/release/$file" || true
        head -n 150 "$reports/$file.txt"
        echo "(diffoscope's whole report: $reports/$file.txt)"
    fi
    check "$file is the same in both releases" "$same"
done

echo "=== signed"
pki=$work/pki
mkdir -p "$pki"
(
    cd "$pki"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 \
        -subj "/CN=ZEB Test CA" -addext basicConstraints=critical,CA:TRUE \
        -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
        -subj "/O=ZEB/CN=ZEB Test Code Signing" 2>/dev/null
    printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
        extendedKeyUsage=codeSigning >signer.ext
    openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -set_serial 2 -days 2 \
        -extfile signer.ext -out signer.pem 2>/dev/null
    openssl rand -hex 16 >password.txt
    openssl pkcs12 -export -inkey signer.key -in signer.pem -passout file:password.txt \
        -out signer.p12
    openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr \
        -subj "/O=ZEB/CN=ZEB Test Time Stamps" 2>/dev/null
    printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature \
        extendedKeyUsage=critical,timeStamping >tsa.ext
    openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -set_serial 3 -days 2 \
        -extfile tsa.ext -out tsa.pem 2>/dev/null
    echo 01 >tsa-serial
    printf '%s\n' "[ tsa ]" "default_tsa = tsa_config" "[ tsa_config ]" \
        "serial = $pki/tsa-serial" "signer_cert = $pki/tsa.pem" "certs = $pki/ca.pem" \
        "signer_key = $pki/tsa.key" "signer_digest = sha256" "default_policy = 1.2.3.4.1" \
        "digests = sha256, sha384, sha512" "accuracy = secs:1" "ess_cert_id_alg = sha256" >tsa.cnf
)
python3 tests/release/tsa_server.py "$pki/tsa.cnf" >"$pki/tsa.port" 2>"$pki/tsa.log" &
tsa_pid=$!
for _ in $(seq 100); do
    [ ! -s "$pki/tsa.port" ] || break
    sleep 0.1
done
tsa_url=http://127.0.0.1:$(head -n 1 "$pki/tsa.port")
signed=$work/signed
release "$work/signed.log" "$root" "$signed" "ZEB_SIGN_PKCS12=$pki/signer.p12" \
    "ZEB_SIGN_PASSWORD_FILE=$pki/password.txt" "ZEB_SIGN_TIMESTAMP_URL=$tsa_url"
kill "$tsa_pid"
tsa_pid=""
leaks=$(grep -rlF -f "$pki/password.txt" "$signed" "$work/signed.log" || true)
check "the password is in no file of the build and not in its output${leaks:+: $leaks}" \
    "$([ -z "$leaks" ] && echo 0 || echo 1)"

echo "=== archives"
cd "$signed"
archives=(zebornadump-*)
(sha256sum -c SHA256SUMS) && summed=0 || summed=1
check "SHA256SUMS matches the archives" "$summed"
check "SHA256SUMS lists every archive" \
    "$([ "$(cut -d' ' -f3- SHA256SUMS)" = "$(printf '%s\n' "${archives[@]}")" ] && echo 0 || echo 1)"
check "a Windows archive zebornadump-$version-win64.zip" \
    "$([ -f "zebornadump-$version-win64.zip" ] && echo 0 || echo 1)"

for archive in "${archives[@]}"; do
    unpacked=$work/unpacked/$archive
    mkdir -p "$unpacked"
    case $archive in
    *-win64.zip)
        top=$unpacked/${archive%.zip}
        unzip -q "$archive" -d "$unpacked"
        check "$archive holds README.txt and zebornadump.exe" \
            "$([ "$(cd "$unpacked" && find . -type f | sort | tr '\n' ' ')" = \
                "./${archive%.zip}/README.txt ./${archive%.zip}/zebornadump.exe " ] && echo 0 || echo 1)"
        verified=0
        if ! timeout 60 osslsigncode verify -CAfile "$pki/ca.pem" -TSA-CAfile "$pki/ca.pem" \
            -in "$top/zebornadump.exe" >"$work/verify.log" 2>&1; then
            verified=1
            cat "$work/verify.log"
        fi
        check "the signature of its zebornadump.exe verifies against the test authority" "$verified"
        check "the signature carries a verified time stamp" \
            "$(grep -q '^Timestamp Server Signature verification: ok' "$work/verify.log" && echo 0 || echo 1)"
        unzip -q "$first/release/$archive" -d "$work/unsigned"
        python3 "$root/tests/release/signed_is_unsigned.py" "$work/unsigned/${archive%.zip}/zebornadump.exe" \
            "$top/zebornadump.exe" && same=0 || same=1
        check "the signed zebornadump.exe is the unsigned release's plus the signature" "$same"
        timeout 300 "$wine_run" "$prefix" --init
        "$root/tests/windows/no-device-check.sh" "$wine_run" "$prefix" "$top/zebornadump.exe" \
            "$work/run-$archive" && ran=0 || ran=1
        check "its zebornadump.exe runs under Wine: banner and no-device error" "$ran"
        ;;
    *-linux-x86_64.tar.gz)
        top=$unpacked/${archive%.tar.gz}
        tar -C "$unpacked" -xzf "$archive"
        check "$archive holds README.txt, bin/zebornadump and a udev rule" \
            "$([ -f "$top/README.txt" ] && [ -x "$top/bin/zebornadump" ] &&
                compgen -G "$top/lib/udev/rules.d/*.rules" >/dev/null && echo 0 || echo 1)"
        # The archive's README.txt is its own: an install into a prefix
        # puts the program and the rule there, and nothing else.
        timeout 120 cmake --install "$first/release/build/linux" --prefix "$work/prefix-linux" \
            >/dev/null
        installed=$(cd "$work/prefix-linux" && find . -type f | sort | tr '\n' ' ')
        check "cmake --install puts bin/zebornadump and the udev rule alone in the prefix ($installed)" \
            "$([ "$installed" = "./bin/zebornadump ./lib/udev/rules.d/70-zeb-orna.rules " ] &&
                echo 0 || echo 1)"
        mkdir -p "$work/run-$archive"
        rc=0
        (cd "$work/run-$archive" && timeout 60 "$top/bin/zebornadump" >../stdout-linux.txt) || rc=$?
        shown=$(sed -n '4{s/^Build: \[\(.*\)\]$/\1/;p}' "$work/stdout-linux.txt")
        expected_no_device_lines "$shown"
        check "its zebornadump runs: banner and no-device error, exit status 255 ($rc)" \
            "$([ "$rc" = 255 ] && build_date_ok "$shown" &&
                [ "$(printf '%s\n' "${no_device_lines[@]}"; echo x)" = "$(cat "$work/stdout-linux.txt"; echo x)" ] &&
                [ -z "$(ls -A "$work/run-$archive")" ] && echo 0 || echo 1)"
        ;;
    *)
        check "$archive is a known kind of archive" 1
        ;;
    esac
done

echo
if [ "$failures" = 0 ]; then
    echo "release checks: all passed"
else
    echo "release checks: $failures failed"
fi
exit $((failures != 0))
