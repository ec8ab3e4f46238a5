#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it as an outsider would: a CMake
# project with find_package(ZX4127) and a compile with pkg-config, both run against the
# installed libraries and the installed default configuration store.
# Usage: install_test.sh <build dir> <consumer dir> <example source or ""> <C compiler> <C flags>
set -euo pipefail
build=$1 consumer=$2 example=$3 cc=$4 cflags=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install failed"; }
library=$(find "$prefix" -name 'libZX4127*.so' -print -quit)
[ -n "$library" ] || fail "no driver library under $prefix"
libdir=$(dirname "$library")
store=$(find "$prefix" -path '*/ivi/IviConfigurationStore.json' -print -quit)
[ -n "$store" ] || fail "no default store under $prefix"
for program in zx4127 zx4127-sim; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program not installed"
done

# A change of the user's that the program must see (so the installed store is the one read),
# and that a second installation must keep.
sed -i 's/"driverSetup": "Model:ZX4127"/"driverSetup": "Model:ZX4127E"/' "$store"
grep -q 'Model:ZX4127E' "$store" || fail "could not edit the installed store"
cmake --install "$build" --prefix "$prefix" > "$work/install2.log" 2>&1 || { cat "$work/install2.log"; fail "second install failed"; }
grep -q 'Model:ZX4127E' "$store" || fail "a second installation overwrote the store"

run() {  # run <program>: from elsewhere, with only the installed libraries and store
  (cd "$work" && env -u IVI_CONFIG_STORE LD_LIBRARY_PATH="$libdir" "$@")
}
expect_store() {  # expect_store <output>
  grep -q '^model=ZX4127E simulate=1 reading=' <<<"$1" || fail "the installed store was not used: $1"
}

echo "== CMake package"
cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_C_FLAGS="$cflags" -DZX_EXAMPLE_SOURCE="$example" > "$work/consumer.log" 2>&1 &&
  cmake --build "$work/cmake" > "$work/consumer-build.log" 2>&1 || {
    cat "$work/consumer.log" "$work/consumer-build.log" 2>/dev/null; fail "CMake consumer did not build"; }
out=$(run "$work/cmake/store_check") || fail "store_check (CMake) failed: $out"
expect_store "$out"
echo "$out"
if [ -n "$example" ]; then
  run "$work/cmake/measure_dc" > "$work/example.out" 2>&1 || { cat "$work/example.out"; fail "the example failed"; }
  echo "example: $(wc -l < "$work/example.out") lines, exit 0"
fi

echo "== pkg-config"
if ! command -v pkg-config > /dev/null; then
  echo "install test: pkg-config is not installed (Debian package pkg-config): skipping its half"
  exit 77
fi
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2086 # the flags are words
"$cc" $cflags -Wall -Wextra -Werror -o "$work/store_check_pc" "$consumer/store_check.c" \
  $(pkg-config --cflags --libs zx4127) || fail "pkg-config build failed"
out=$(run "$work/store_check_pc") || fail "store_check (pkg-config) failed: $out"
expect_store "$out"
echo "$out"
if [ -n "$example" ]; then
  # shellcheck disable=SC2086
  "$cc" $cflags -std=c99 -Wall -Wextra -Werror -o "$work/measure_dc_pc" "$example" \
    $(pkg-config --cflags --libs zx4127) || fail "pkg-config build of the example failed"
  run "$work/measure_dc_pc" > "$work/example_pc.out" 2>&1 || { cat "$work/example_pc.out"; fail "the example (pkg-config) failed"; }
  echo "example (pkg-config): $(wc -l < "$work/example_pc.out") lines, exit 0"
fi
echo "install test: passed"
