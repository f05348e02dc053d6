# shellcheck shell=bash
# Sourced by the guest runner: finds the installed Debian kernel and builds
# an initramfs from busybox-static and that kernel's own modules. Runs under
# the options of the script that sources it; the functions check each step
# themselves, as they run where those options do not hold (after ||, in $()).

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
    local dep version image
    dep=$(dpkg-query -W -f='${Depends}' linux-image-amd64 2>/dev/null | sed -n 's/^linux-image-\([^ ,|]*\).*/\1/p')
    if [[ -n $dep && -f /boot/vmlinuz-$dep && -d /lib/modules/$dep ]]; then
        echo "$dep"
        return 0
    fi
    while read -r image; do
        version=${image#/boot/vmlinuz-}
        if [[ -f $image && -f /lib/modules/$version/modules.dep ]]; then
            echo "$version"
            return 0
        fi
    done < <(printf '%s\n' /boot/vmlinuz-* | sort -rV)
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

# guest_fill_tree VERSION INIT TREE: puts busybox, INIT and the modules with
# their load order into the empty folder TREE.
guest_fill_tree() {
    local version=$1 init=$2 tree=$3 joined order path params name
    mkdir -p -- "$tree"/{bin,dev,proc,sys,host,upper,newroot,modules} || return 1
    cp /bin/busybox "$tree/bin/busybox" || return 1
    cp "$init" "$tree/init" && chmod 755 "$tree/init" || return 1
    joined=$(printf '%s\034' "${GUEST_MODULES[@]}")
    order=$(guest_module_order "$version" "${joined%$'\034'}") || return 1
    : >"$tree/modules/order" || return 1
    while read -r path params; do
        name=$(basename "$path")
        case $path in
            *.xz) name=${name%.xz}; xz -dc "/lib/modules/$version/$path" >"$tree/modules/$name" ;;
            *.zst) name=${name%.zst}; zstd -qdc "/lib/modules/$version/$path" >"$tree/modules/$name" ;;
            *) cp "/lib/modules/$version/$path" "$tree/modules/$name" ;;
        esac || return 1
        echo "$name $params" >>"$tree/modules/order" || return 1
    done <<<"$order"
}

# Builds an uncompressed initramfs at OUTPUT for kernel VERSION with the
# init script INIT.
guest_build_initramfs() {
    local version=$1 init=$2 output=$3 tree status=0
    if [[ $(dpkg-query -W -f='${Status}' busybox-static 2>/dev/null) != *'ok installed' || ! -x /bin/busybox ]]; then
        echo "busybox-static is not installed" >&2
        return 1
    fi
    tree=$(mktemp -d) || return 1
    guest_fill_tree "$version" "$init" "$tree" &&
        (cd "$tree" && find . | LC_ALL=C sort | /bin/busybox cpio -o -H newc 2>/dev/null) >"$output.tmp" ||
        status=1
    rm -rf -- "${tree:?}"
    if ((status != 0)); then
        rm -f -- "$output.tmp"
        return 1
    fi
    mv -- "$output.tmp" "$output"
}
