#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks, builds the 64-bit, the 32-bit and the
# sanitizer trees, and runs every test in each. Usage: scripts/test-all.sh [build-root]
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
builds=${1:-$root/build}
jobs=$(nproc)

as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)

packages=(cmake make g++ g++-multilib googletest libgtest-dev libgmock-dev libbenchmark-dev
          nlohmann-json3-dev libcli11-dev locales clang-14 libclang-rt-14-dev binutils pkg-config
          clang-format-14 git python3 python3-pytest python3-pip python3-setuptools python3-wheel
          python3-mypy tshark libcpp-httplib-dev libjs-chart.js
          python3-pyvisa iproute2 lintian dpkg-dev fakeroot file)
"$root/scripts/install-packages.sh" "${packages[@]}"

# libusb-1.0 in both widths, so that the 32-bit tree reaches USB devices too; where the i386
# one cannot be installed, that tree builds without libusb (USB resources: not found).
"$root/scripts/install-packages.sh" libusb-1.0-0-dev
dpkg --print-foreign-architectures | grep -qx i386 || "${as_root[@]}" dpkg --add-architecture i386
"$root/scripts/install-packages.sh" libusb-1.0-0-dev:i386 ||
  echo "== libusb-1.0-0-dev:i386: not installable here; the 32-bit tree builds without libusb"

# The panel's browser test drives Debian's Chromium; where it cannot be installed, that test skips.
"$root/scripts/install-packages.sh" chromium chromium-driver python3-selenium ||
  echo "== chromium, chromium-driver, python3-selenium: not installable here; the panel browser test will skip"

# Clients we did not write, for the simulator's VXI-11 server; where they cannot be installed, that test skips.
"$root/scripts/install-packages.sh" python3-pyvisa python3-pyvisa-py lxi-tools ||
  echo "== python3-pyvisa, python3-pyvisa-py, lxi-tools: not installable here; the VXI-11 peer test will skip"

# Peers of the mDNS discovery test: avahi-daemon (on a D-Bus bus of the test's own), its
# browse and publish tools, lxi-tools; where they cannot be installed, those parts skip.
"$root/scripts/install-packages.sh" avahi-daemon avahi-utils dbus-daemon ||
  echo "== avahi-daemon, avahi-utils, dbus-daemon: not installable here; the mDNS peer parts will skip"

# The libusb bus meets a real kernel USB stack in a QEMU VM: QEMU, a static busybox for its
# initramfs and the archive's kernel (unpacked into a cache, not installed); else that test skips.
{ "$root/scripts/install-packages.sh" qemu-system-x86 busybox-static &&
  "${as_root[@]}" "$root/scripts/fetch-vm-kernel.sh"; } ||
  echo "== qemu-system-x86, busybox-static, the VM kernel: not to be had here; the USB VM test will skip"

# Locales the locale-independence tests switch to; they skip when a locale cannot be made.
locale -a 2>/dev/null | grep -qi '^de_DE.utf8$' || "${as_root[@]}" localedef -i de_DE -f UTF-8 de_DE.UTF-8 || true
locale -a 2>/dev/null | grep -qi '^tr_TR.iso88599$' || "${as_root[@]}" localedef -i tr_TR -f ISO-8859-9 tr_TR.ISO-8859-9 || true

# One style for all C and C++ code: fail before building anything when a file is unformatted.
"$root/scripts/check-format.sh"
# The layers of our VISA library: no folder includes a header of a layer above its own.
"$root/scripts/check-include-layers.sh"

run_tree() {
  local name=$1; shift
  local started=$SECONDS
  echo "== $name: configure and build"
  cmake -S "$root" -B "$builds/$name" -DCMAKE_BUILD_TYPE=Release "$@" > "$builds/$name.configure.log" 2>&1 || {
    cat "$builds/$name.configure.log"; exit 1; }
  cmake --build "$builds/$name" -j "$jobs" > "$builds/$name.build.log" 2>&1 || {
    tail -n 60 "$builds/$name.build.log"; exit 1; }
  echo "== $name: test (built in $((SECONDS - started)) s)"
  ctest --test-dir "$builds/$name" --output-on-failure -j "$jobs" --timeout 900 | tee "$builds/$name.test.log"
  local line
  line=$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$builds/$name.test.log" | tail -n 1)
  local failed total
  failed=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<< "$line")
  total=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<< "$line")
  passed_all=$((passed_all + total - failed))
  echo "== $name: done in $((SECONDS - started)) s"
}
passed_all=0

mkdir -p "$builds"
run_tree x86_64
run_tree i386 -DCMAKE_C_FLAGS=-m32 -DCMAKE_CXX_FLAGS=-m32
run_tree sanitize -DZX4127_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
# The fuzz smoke (clang, libFuzzer) and the thread stress (ThreadSanitizer) in trees of their own.
started=$SECONDS
JOBS=$jobs "$root/scripts/hardening.sh" "$builds"
echo "== hardening: done in $((SECONDS - started)) s"
# The Debian packages: built, checked with lintian, installed, used and removed again.
started=$SECONDS
JOBS=$jobs "$root/scripts/package-test.sh" "$builds/package-test"
echo "== packages: done in $((SECONDS - started)) s"
echo "== all trees passed"
echo "tests: $passed_all passed, 0 failed"
