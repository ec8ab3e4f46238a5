#!/usr/bin/env bash
# The libusb bus against a real Linux USB stack: boots a Debian kernel in QEMU with dummy_hcd and
# a FunctionFS gadget served by the simulator, and runs the USB clients in it on this machine's
# root (shared read-only). Exit 77 when QEMU, busybox-static or the kernel is not here.
# Usage: usbvm_test.sh BRIDGE CLIENT SIMULATOR CLI KERNEL_CLIENT
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
skip() {
    echo "SKIP: $*"
    exit 77
}
kernel_dir=${ZX4127_VM_KERNEL_DIR:-/var/cache/zx4127-vm}
qemu=$(command -v qemu-system-x86_64) || skip "no qemu-system-x86_64 (Debian package qemu-system-x86)"
busybox=/bin/busybox
file -L "$busybox" 2>/dev/null | grep -q 'statically linked' || skip "no static busybox (Debian package busybox-static)"
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* 2>/dev/null | head -n 1) ||
    skip "no kernel in $kernel_dir (scripts/fetch-vm-kernel.sh puts one there)"
[ -n "$vmlinuz" ] || skip "no kernel in $kernel_dir (scripts/fetch-vm-kernel.sh puts one there)"
version=${vmlinuz##*/vmlinuz-}
modules=$kernel_dir/lib/modules/$version
for program in "$@"; do [ -x "$program" ] || { echo "FAIL: $program is not built"; exit 1; }; done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
initrd=$work/initrd
mkdir -p "$initrd"/{bin,proc,sys,dev,host,lib/modules}
cp "$busybox" "$initrd/bin/busybox"
cp "$here/guest_init.sh" "$initrd/init"
# The modules in load order, each after what it depends on.
python3 - "$modules" "$initrd/lib/modules" > "$initrd/modules" <<'PY'
import os, re, shutil, sys
base, target = sys.argv[1], sys.argv[2]
paths = {}
for folder, _, files in os.walk(os.path.join(base, "kernel")):
    for name in files:
        if name.endswith(".ko"):
            paths[name[:-3].replace("-", "_")] = os.path.join(folder, name)
order = []
def add(module):
    if module in order:
        return
    if module not in paths:
        sys.exit("missing module " + module)
    found = re.search(rb"depends=([^\0]*)\0", open(paths[module], "rb").read())
    for dep in (found.group(1).decode().split(",") if found else []):
        if dep:
            add(dep.replace("-", "_"))
    shutil.copy(paths[module], os.path.join(target, module + ".ko"))
    order.append(module)
for module in ["virtio_pci", "9pnet_virtio", "9p", "configfs", "dummy_hcd", "libcomposite", "usb_f_fs", "usbtmc"]:
    add(module)
print("\n".join(order))
PY
{
    echo "USBVM_GUEST=$here/guest_test.sh"
    printf 'USBVM_ARGS="%s"\n' "$*"
} > "$initrd/usbvm.conf"
(cd "$initrd" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) > "$work/initrd.gz"

# Boots the VM with the given accelerator; "hung" when it never reaches its init (a KVM that
# does not work nested, say) within 20 s.
boot() {
    : > "$work/console.log"
    timeout -k 5 150 "$qemu" "$@" -m 768 -smp 2 -nographic -no-reboot -nic none \
        -kernel "$vmlinuz" -initrd "$work/initrd.gz" \
        -append "console=ttyS0 quiet loglevel=3 panic=-1 rdinit=/init" \
        -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
        < /dev/null > "$work/console.log" 2>&1 &
    local vm=$!
    for _ in $(seq 200); do
        grep -q 'USBVM boot' "$work/console.log" && break
        kill -0 $vm 2>/dev/null || break
        sleep 0.1
    done
    if ! grep -q 'USBVM boot' "$work/console.log"; then
        kill $vm 2>/dev/null
        wait $vm
        echo hung
        return
    fi
    wait $vm && echo 0 || echo $?
}
started=$SECONDS
accel=(-accel tcg)
status=hung
if [ -z "${ZX4127_VM_TCG:-}" ] && [ -r /dev/kvm ] && [ -w /dev/kvm ]; then
    accel=(-accel kvm -cpu host)
    status=$(boot "${accel[@]}")
    [ "$status" = hung ] && { echo "== KVM did not boot the VM; again with TCG"; accel=(-accel tcg); }
fi
[ "$status" = hung ] && status=$(boot "${accel[@]}")
tr -d '\r' < "$work/console.log" > "$work/console.txt"
grep '^USBVM' "$work/console.txt" || true
echo "== VM ran $((SECONDS - started)) s (${accel[*]}), qemu status $status"
expected=(enumerated kernel-driver-bound kernel-open kernel-auto-abort kernel-idn kernel-long-reply kernel-after-long-reply kernel-read-stb
          kernel-clear kernel-timeout kernel-abort-named-transfer kernel-query-after-timeout find open attributes idn long-reply after-long-reply read-stb clear
          timeout
          query-after-timeout service-request trigger remote-local close-ends-blocked-read reopen close kernel-driver-reattached cli-idn driver-reading)
failed=0
for check in "${expected[@]}"; do
    grep -qx "USBVM ok $check" "$work/console.txt" || { echo "FAIL: no \"ok $check\""; failed=1; }
done
grep -q '^USBVM FAIL' "$work/console.txt" && failed=1
grep -qx 'USBVM done' "$work/console.txt" || { echo "FAIL: the guest did not finish"; failed=1; }
if [ $failed -ne 0 ]; then
    echo "--- console (last 60 lines)"
    tail -n 60 "$work/console.txt"
    exit 1
fi
echo "usbvm: all checks passed"
