# Sourced by the guest runner: finds the installed Debian kernel and builds
# an initramfs from busybox-static and that kernel's own modules.

# Modules the guest loads, each with its parameters. Their dependencies are
# added from modules.dep and loaded first.
GUEST_MODULES=(
    "virtio_pci"
    "9pnet_virtio"
    "9p"
    "overlay"
    "hid_generic"
    "uhid"
    "usbhid"
    "configfs"
    "usb_f_hid"
    "dummy_hcd num=2"
)

# Prints the version of the kernel that the linux-image-amd64 package
# installs, or else of the newest kernel that has both an image and modules.
guest_kernel_version() {
    local dep version
    dep=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null | sed -n 's/^linux-image-\([^ ,|]*\).*/\1/p')
    if [[ -n $dep && -f /boot/vmlinuz-$dep && -d /lib/modules/$dep ]]; then
        echo "$dep"
        return 0
    fi
    for image in $(ls /boot/vmlinuz-* 2>/dev/null | sort -rV); do
        version=${image#/boot/vmlinuz-}
        if [[ -f /lib/modules/$version/modules.dep ]]; then
            echo "$version"
            return 0
        fi
    done
    return 1
}

# Prints the module files (relative to /lib/modules/VERSION) that load the
# named modules, dependencies first, each once: "path [parameters]".
guest_module_order() {
    local version=$1
    shift
    awk -v wanted="$*" '
        function key(path,   name) {
            name = path
            sub(/.*\//, "", name)
            sub(/\.ko(\.[a-z]+)?$/, "", name)
            gsub(/-/, "_", name)
            return name
        }
        function visit(k,   parts, n, i) {
            if (k in done) return
            if (!(k in file)) { missing = missing " " k; return }
            done[k] = 1
            n = split(deps[k], parts, " ")
            for (i = n; i >= 1; i--) visit(key(parts[i]))
            order[++count] = k
        }
        {
            path = $1
            sub(/:$/, "", path)
            k = key(path)
            file[k] = path
            $1 = ""
            deps[k] = $0
        }
        END {
            n = split(wanted, items, "\034")
            for (i = 1; i <= n; i++) {
                split(items[i], words, " ")
                k = words[1]
                gsub(/-/, "_", k)
                params[k] = substr(items[i], length(words[1]) + 2)
                visit(k)
            }
            if (missing != "") { print "missing modules:" missing > "/dev/stderr"; exit 1 }
            for (i = 1; i <= count; i++) print file[order[i]] (params[order[i]] != "" ? " " params[order[i]] : "")
        }' "/lib/modules/$version/modules.dep"
}

# Builds an uncompressed initramfs at OUTPUT for kernel VERSION with the
# init script INIT.
guest_build_initramfs() {
    local version=$1 init=$2 output=$3
    local busybox=/bin/busybox
    if ! dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'ok installed' ||
        [[ ! -x $busybox ]]; then
        echo "busybox-static is not installed" >&2
        return 1
    fi
    local tree
    tree=$(mktemp -d)
    mkdir -p "$tree"/{bin,dev,proc,sys,host,upper,newroot,modules}
    cp "$busybox" "$tree/bin/busybox"
    cp "$init" "$tree/init"
    chmod 755 "$tree/init"
    local joined order
    joined=$(printf '%s\034' "${GUEST_MODULES[@]}")
    order=$(guest_module_order "$version" "${joined%$'\034'}") || { rm -rf "$tree"; return 1; }
    : >"$tree/modules/order"
    while read -r path params; do
        local name
        name=$(basename "$path")
        case $path in
            *.xz) xz -dc "/lib/modules/$version/$path" >"$tree/modules/${name%.xz}"; name=${name%.xz} ;;
            *.zst) zstd -qdc "/lib/modules/$version/$path" >"$tree/modules/${name%.zst}"; name=${name%.zst} ;;
            *) cp "/lib/modules/$version/$path" "$tree/modules/$name" ;;
        esac
        echo "$name $params" >>"$tree/modules/order"
    done <<<"$order"
    (cd "$tree" && find . | LC_ALL=C sort | "$busybox" cpio -o -H newc 2>/dev/null) >"$output.tmp"
    local status=$?
    rm -rf "$tree"
    [[ $status -eq 0 ]] && mv "$output.tmp" "$output"
}
