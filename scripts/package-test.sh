#!/usr/bin/env bash
# Builds the Debian packages, checks them with lintian, installs them on this machine with
# apt-get, uses them as a user would (the example built with pkg-config and with CMake in both
# widths and run in simulation, zx4127 idn), then removes them and checks that only the user's
# edited configuration store is left; purging removes that too.
# Usage: scripts/package-test.sh [work dir]. Needs root (or sudo): it installs system packages.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=${1:-$root/build/package-test}
as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! sudo -n true 2> /dev/null; then
    echo "package test: skipped, installing packages needs root or sudo without a password"
    exit 0
  fi
  as_root=(sudo)
fi
fail() { echo "package test: $*" >&2; exit 1; }

"$root/scripts/install-packages.sh" lintian file

rm -rf "$work"
mkdir -p "$work"
debs=$work/debs
"$root/scripts/package.sh" "$debs"

echo "== lintian"
errors=0
for deb in "$debs"/*.deb; do
  report=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -E '^[EW]: ' || true)
  [ -z "$report" ] || printf '%s\n' "$report"
  grep -q '^E: ' <<< "$report" && errors=1
done
((errors == 0)) || fail "lintian reported errors"

mapfile -t names < <(for deb in "$debs"/*.deb; do
  echo "$(dpkg-deb -f "$deb" Package):$(dpkg-deb -f "$deb" Architecture)" | sed 's/:all$//'; done)
if dpkg-query -W "${names[@]}" > /dev/null 2>&1; then
  fail "packages of ours are installed already (${names[*]}); remove them first"
fi
cleanup() {
  "${as_root[@]}" dpkg --purge "${names[@]}" > /dev/null 2>&1 || true
}
trap cleanup EXIT

echo "== apt-get install ${names[*]}"
(cd "$debs" && DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --no-install-recommends ./*.deb) \
  > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "apt-get install failed"; }
mapfile -t files < <(dpkg -L "${names[@]}" | sort -u)

rules=/usr/lib/udev/rules.d/60-zx4127-usbtmc.rules
grep -q 'ENV{ID_USB_INTERFACES}=="\*:fe03??:\*"' "$rules" || fail "$rules was not installed"
for deb in "$debs"/libzx4127*.deb; do
  dpkg-deb -f "$deb" Depends | grep -q 'libusb-1.0-0' || fail "$(basename "$deb") does not depend on libusb-1.0-0"
done

store=/etc/ivi/IviConfigurationStore.json
[ -f "$store" ] || fail "$store was not installed"
[ "$(readlink /usr/share/ivi/IviConfigurationStore.json)" = "$store" ] || fail "/usr/share/ivi does not link the store"

# The example programs in both widths, against the installed development package only.
# shellcheck source=tests/install/examples.sh disable=SC2034 # run_env and zx_examples belong to it
. "$root/tests/install/examples.sh"
zx_examples_dir=$root/examples
run_env=()
build_and_run() {  # build_and_run <arch tuple> <cflags> <name> <file's word for the width>
  local tuple=$1 cflags=$2 name=$3
  mkdir -p "$work/$name-pc" "$work/$name-run"
  PKG_CONFIG_PATH=/usr/lib/$tuple/pkgconfig examples_build_pc cc "$cflags" "$work/$name-pc" ||
    fail "$name: pkg-config build failed"
  cmake -S "$root/tests/install/consumer" -B "$work/$name-cmake" -DCMAKE_C_FLAGS="$cflags" \
        -DCMAKE_LIBRARY_ARCHITECTURE="$tuple" -DZX_EXAMPLE_DIR="$zx_examples_dir" > "$work/$name-cmake.log" 2>&1 &&
    cmake --build "$work/$name-cmake" >> "$work/$name-cmake.log" 2>&1 || { cat "$work/$name-cmake.log"; fail "$name: CMake build failed"; }
  examples_run "$work/$name-pc" "$work/$name-run" -pc || fail "$name: an example (pkg-config) failed"
  examples_run "$work/$name-cmake" "$work/$name-run" || fail "$name: an example (CMake) failed"
  file -L "$work/$name-pc/measure_dc-pc" | grep -q "$4" || fail "$name: not a $4 program"
  echo "$name: examples ($zx_examples) built with pkg-config and CMake, ran in simulation"
}
build_and_run x86_64-linux-gnu "" amd64 "64-bit"
build_and_run i386-linux-gnu "-m32" i386 "32-bit"

out=$(cd "$work" && env -u IVI_CONFIG_STORE zx4127 idn --simulate) || fail "zx4127 idn --simulate failed: $out"
grep -q 'Model: *ZX4127' <<< "$out" || fail "zx4127 idn printed: $out"
echo "zx4127 idn --simulate: $(grep -c . <<< "$out") lines"

if [ -f "$debs"/python3-zx4127_*_all.deb ]; then
  out=$(cd "$work" && env -u IVI_CONFIG_STORE /usr/bin/python3 -c \
    "import zx4127; dmm = zx4127.Dmm('SampleDMM'); print(dmm.read()); dmm.close()") || fail "python3 zx4127 failed: $out"
  echo "python3 zx4127: a simulated reading, $out"
fi

# The store is the user's: a reinstallation keeps an edit, a removal leaves it, a purge does not.
"${as_root[@]}" sed -i 's/"driverSetup": "Model:ZX4127"/"driverSetup": "Model:ZX4127E"/' "$store"
(cd "$debs" && DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq --reinstall ./zx4127-common_*.deb) \
  > "$work/reinstall.log" 2>&1 || { cat "$work/reinstall.log"; fail "reinstalling failed"; }
grep -q 'Model:ZX4127E' "$store" || fail "reinstalling overwrote the edited store"

DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get remove -y -qq "${names[@]}" > "$work/remove.log" 2>&1 ||
  { cat "$work/remove.log"; fail "apt-get remove failed"; }
left=()
for f in "${files[@]}"; do
  [ -d "$f" ] && continue
  if [ -e "$f" ] || [ -L "$f" ]; then left+=("$f"); fi
done
[ "${left[*]}" = "$store" ] || fail "after removal, left behind: ${left[*]:-nothing, not even the store}"
"${as_root[@]}" dpkg --purge "${names[@]}" > "$work/purge.log" 2>&1 || { cat "$work/purge.log"; fail "purging failed"; }
[ ! -e "$store" ] || fail "purging left $store"
trap - EXIT
echo "package test: ${#names[@]} packages built, lintian clean of errors, installed, used, removed"
