#!/usr/bin/env bash
# Builds the Debian packages from a clean tree: the amd64 and the i386 driver packages, the
# development package of both widths, the tools and the common configuration package.
# Usage: scripts/package.sh [output dir]   (default: build/packages; the .deb files land there)
# Besides the build dependencies of the test command it needs dpkg-dev, the i386 C and C++
# runtimes (libc6:i386, libstdc++6:i386) for dpkg-shlibdeps to name the 32-bit dependencies,
# and libusb-1.0 of both widths (the packages always reach USB instruments); it installs what
# is missing with apt-get.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
out=${1:-$root/build/packages}
jobs=${JOBS:-$(nproc)}
work=$out/trees
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 0)}

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
"$root/scripts/install-packages.sh" dpkg-dev fakeroot libc6:i386 libstdc++6:i386 libgcc-s1:i386 \
  libusb-1.0-0-dev libusb-1.0-0-dev:i386

rm -rf "$out"
mkdir -p "$work"

build_width() {  # build_width <arch> <multiarch tuple> [cmake args...]
  local arch=$1 tuple=$2; shift 2
  local tree=$work/$arch
  echo "== package: $arch"
  cmake -S "$root" -B "$tree" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_INSTALL_LIBDIR="lib/$tuple" -DCMAKE_SKIP_INSTALL_RPATH=ON \
        -DZX4127_BUILD_TESTS=OFF -DZX4127_BUILD_BENCHMARKS=OFF \
        -DZX4127_DEB_PACKAGING=ON -DZX4127_STORE_IN_SYSCONFDIR=ON -DZXVISA_WITH_LIBUSB=ON "$@" > "$tree.configure.log" 2>&1 ||
    { cat "$tree.configure.log"; exit 1; }
  cmake --build "$tree" -j "$jobs" > "$tree.build.log" 2>&1 || { tail -n 40 "$tree.build.log"; exit 1; }
  (cd "$tree" && cpack -G DEB > "$tree.cpack.log" 2>&1) || { cat "$tree.cpack.log"; exit 1; }
  mv "$tree"/*.deb "$out/"
}

# What CPack cannot say: a Multi-Arch field (the library and development packages of the two
# widths are installed side by side, the common package serves both), and no maintainer
# scripts of its own for ldconfig, whose trigger the library packages activate instead.
finish_deb() {  # finish_deb <deb> <multi-arch value>
  local deb=$1 value=$2 dir
  dir=$(mktemp -d)
  chmod 755 "$dir"
  dpkg-deb -R "$deb" "$dir"
  sed -i '/^Multi-Arch:/d' "$dir/DEBIAN/control"
  sed -i "/^Architecture:/a Multi-Arch: $value" "$dir/DEBIAN/control"
  if [ -f "$dir/DEBIAN/triggers" ]; then
    rm -f "$dir/DEBIAN/postinst" "$dir/DEBIAN/postrm"
  fi
  dpkg-deb --root-owner-group -Zxz -b "$dir" "$deb" > /dev/null
  rm -rf "$dir"
}

build_width amd64 x86_64-linux-gnu
build_width i386 i386-linux-gnu -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32
for deb in "$out"/libzx4127*.deb "$out"/zx4127-dev_*.deb; do finish_deb "$deb" same; done
finish_deb "$out"/zx4127-common_*.deb foreign
rm -rf "$work"
echo "== packages in $out:"
(cd "$out" && ls -1 ./*.deb)
