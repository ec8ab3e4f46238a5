#!/bin/busybox sh
# The VM's first process: loads the USB modules, mounts the host's root (read-only, over 9p),
# runs the test inside it by chroot and powers the VM off.
/bin/busybox --install -s /bin
export PATH=/bin
echo "USBVM boot"
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
. /usbvm.conf
for module in $(cat /modules); do
    insmod "/lib/modules/$module.ko" || echo "USBVM FAIL insmod $module"
done
ip link set lo up
if mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 host /host; then
    mount -t proc proc /host/proc
    mount -t sysfs sysfs /host/sys
    mount -t devtmpfs devtmpfs /host/dev
    # Scratch space on /run: the build tree may well be under /tmp.
    mount -t tmpfs tmpfs /host/run
    mount -t configfs configfs /host/sys/kernel/config
    chroot /host /bin/bash "$USBVM_GUEST" $USBVM_ARGS
    echo "USBVM exit $?"
else
    echo "USBVM FAIL mount the host's root"
fi
poweroff -f
