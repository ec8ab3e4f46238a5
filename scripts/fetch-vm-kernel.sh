#!/usr/bin/env bash
# Unpacks the Debian archive's current amd64 kernel (image and modules, not installed) into a
# cache folder for the USB test VM. Usage: scripts/fetch-vm-kernel.sh [dir]
set -euo pipefail

dir=${1:-/var/cache/zx4127-vm}
name=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[ -n "$name" ] || { echo "no linux-image-amd64 in the package lists"; exit 1; }
version=${name#linux-image-}
[ -f "$dir/boot/vmlinuz-$version" ] && [ -d "$dir/lib/modules/$version" ] && exit 0
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# Package lists older than the archive name a kernel it no longer has: update them once.
(cd "$download" && apt-get download -qq "$name" 2>/dev/null) || {
    apt-get update -qq
    name=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
    version=${name#linux-image-}
    (cd "$download" && apt-get download -qq "$name" 2>/dev/null)
}
rm -rf "$dir"
mkdir -p "$dir"
dpkg -x "$download"/*.deb "$dir"
echo "== VM kernel: $version in $dir"
