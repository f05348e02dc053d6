# shellcheck shell=bash
# Sourced by the guest runner: boots one guest under QEMU's TCG with a hard
# time limit. Runs under the options of the script that sources it.

# guest_boot VERSION INITRAMFS OUT MAIN LIMIT_SECONDS CPUS [QEMU_OPTION]... &
# OUT is shared writable at its own path; MAIN is the job run in the guest;
# CPUS its virtual CPUs (see scenario_guest for the counts the suite uses).
# The serial console goes to OUT/console.log. Run it in the background: it
# becomes the time limit's process, so that a signal to it ends QEMU too.
# Its status is QEMU's, 124 when the time limit ended the guest.
guest_boot() {
    local version=$1 initramfs=$2 out=$3 main=$4 limit=$5 cpus=$6
    shift 6
    exec timeout --kill-after=10 "$limit" qemu-system-x86_64 \
        -accel tcg -smp "$cpus" -m 1024 "$@" \
        -nodefaults -no-user-config -display none -no-reboot \
        -serial "file:$out/console.log" \
        -kernel "/boot/vmlinuz-$version" -initrd "$initramfs" \
        -append "console=ttyS0 quiet loglevel=4 panic=-1 zeb.out=$out zeb.main=$main" \
        -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
        -virtfs "local,path=$out,mount_tag=out,security_model=none,multidevs=remap" \
        </dev/null
}
