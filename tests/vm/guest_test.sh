#!/bin/bash
# Inside the VM, on the host's root: makes a USB488 gadget (configfs + FunctionFS) on dummy_hcd,
# serves it with the simulator through ffs_bridge, and runs the clients over libusb.
# Usage: guest_test.sh BRIDGE CLIENT SIMULATOR CLI KERNEL_CLIENT
set -u
bridge=$1 client=$2 sim=$3 cli=$4 kernel_client=$5
serial=VM4127USB
resource="USB0::0x5A58::0x4127::$serial::INSTR"
say() { echo "USBVM $*"; }
fail() {
    say "FAIL $*"
    for log in /run/sim.log /run/bridge.log; do [ -f "$log" ] && sed "s|^|$log: |" "$log"; done
    exit 1
}
# Waits up to 20 s for a condition (TCG on a busy machine is slow).
wait_for() {
    for _ in $(seq 400); do eval "$1" && return 0; sleep 0.05; done
    return 1
}
unset ZXVISA_USB_EMULATOR
export TMPDIR=/run HOME=/run  # the rest of the host root is read-only here

g=/sys/kernel/config/usb_gadget/zx
mkdir "$g" || fail "gadget: configfs"
echo 0x5A58 > "$g/idVendor"
echo 0x4127 > "$g/idProduct"
mkdir "$g/strings/0x409" "$g/configs/c.1" "$g/functions/ffs.usbtmc"
echo "$serial" > "$g/strings/0x409/serialnumber"
echo "ZX Instruments" > "$g/strings/0x409/manufacturer"
echo "ZX4127" > "$g/strings/0x409/product"
ln -s "$g/functions/ffs.usbtmc" "$g/configs/c.1/" || fail "gadget: function"
mkdir -p /run/ffs && mount -t functionfs usbtmc /run/ffs || fail "gadget: functionfs"

"$sim" --port 0 --usbtmc /run/usb.sock --usb-serial "$serial" > /run/sim.log 2>&1 &
wait_for "grep -q '^USB ' /run/sim.log" || fail "simulator: no USB device"
"$bridge" /run/ffs /run/usb.sock > /run/bridge.log 2>&1 &
wait_for "grep -q ready /run/bridge.log" || fail "bridge: not ready"
echo dummy_udc.0 > "$g/UDC" || fail "gadget: bind dummy_udc.0"
wait_for "grep -qx 5a58 /sys/bus/usb/devices/*/idVendor 2>/dev/null" || fail "enumeration: no device on the bus"
say ok enumerated

# The kernel's usbtmc driver, where loaded, takes the interface first: the library detaches it.
kernel_driver=no
if [ -d /sys/bus/usb/drivers/usbtmc ]; then
    wait_for "ls /sys/bus/usb/drivers/usbtmc | grep -q ':1.0'" && kernel_driver=yes
    [ $kernel_driver = yes ] && say ok kernel-driver-bound || say FAIL kernel-driver-bound
fi
# Before the library takes the interface, the kernel's driver talks to the simulator's device:
# a USBTMC host we did not write.
if [ $kernel_driver = yes ]; then
    node=$(ls /sys/bus/usb/drivers/usbtmc/*:1.0/usbmisc 2>/dev/null | head -n 1)
    node=${node:-usbtmc0}
    wait_for "[ -c /dev/$node ]" || say "FAIL kernel-open: no /dev/$node"
    timeout 60 "$kernel_client" "/dev/$node" || say FAIL kernel-client
fi

"$client" "$resource" || say FAIL client
if [ $kernel_driver = yes ]; then
    wait_for "ls /sys/bus/usb/drivers/usbtmc | grep -q ':1.0'" && say ok kernel-driver-reattached ||
        say FAIL kernel-driver-reattached
fi

out=$("$cli" idn -r "$resource" 2>&1)
case $out in *ZX4127*) say ok cli-idn ;; *) say "FAIL cli-idn: $out" ;; esac
out=$("$cli" read -r "$resource" 2>&1)
if [ $? -eq 0 ] && grep -Eq '[0-9]' <<< "$out"; then say ok driver-reading; else say "FAIL driver-reading: $out"; fi
say done
