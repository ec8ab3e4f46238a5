#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and uses it as an outsider would: a CMake
# project with find_package(ZX4127) and a compile with pkg-config, both run against the
# installed libraries and the installed default configuration store, and a program that calls
# the installed VISA library directly, built with pkg-config's zxvisa.
# With a Python interpreter it also imports the installed Python package from a fresh
# interpreter (no ZX4127_LIBRARY, no LD_LIBRARY_PATH: it must find the installed library itself)
# and installs the package's source folder with pip.
# Usage: install_test.sh <build dir> <consumer dir> <examples folder or ""> <C compiler> <C flags>
#                        [<python> <python dir under the prefix> <source tree>]
set -euo pipefail
build=$1 consumer=$2 example=$3 cc=$4 cflags=$5 python=${6:-} pythondir=${7:-} source=${8:-}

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
man=$(find "$prefix" -path '*/man1/zx4127.1*' -print -quit)
[ -n "$man" ] || fail "the manual page of zx4127 is not installed"

# A change of the user's that the program must see (so the installed store is the one read),
# and that a second installation must keep.
sed -i 's/"driverSetup": "Model:ZX4127"/"driverSetup": "Model:ZX4127E"/' "$store"
grep -q 'Model:ZX4127E' "$store" || fail "could not edit the installed store"
cmake --install "$build" --prefix "$prefix" > "$work/install2.log" 2>&1 || { cat "$work/install2.log"; fail "second install failed"; }
grep -q 'Model:ZX4127E' "$store" || fail "a second installation overwrote the store"

run() {  # run <program>: from elsewhere, with only the installed libraries and store
  (cd "$work" && env -u IVI_CONFIG_STORE LD_LIBRARY_PATH="$libdir" "$@")
}
# shellcheck source=tests/install/examples.sh disable=SC2034 # zx_examples_dir and run_env are its inputs
. "$(dirname "$0")/examples.sh"
zx_examples_dir=$example
run_env=(LD_LIBRARY_PATH="$libdir")
expect_store() {  # expect_store <output>
  grep -q '^model=ZX4127E simulate=1 reading=' <<<"$1" || fail "the installed store was not used: $1"
}

echo "== CMake package"
cmake -S "$consumer" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
      -DCMAKE_C_FLAGS="$cflags" -DZX_EXAMPLE_DIR="$example" > "$work/consumer.log" 2>&1 &&
  cmake --build "$work/cmake" > "$work/consumer-build.log" 2>&1 || {
    cat "$work/consumer.log" "$work/consumer-build.log" 2>/dev/null; fail "CMake consumer did not build"; }
out=$(run "$work/cmake/store_check") || fail "store_check (CMake) failed: $out"
expect_store "$out"
echo "$out"
if [ -n "$example" ]; then
  examples_run "$work/cmake" "$work" || fail "an example (CMake) failed"
  echo "examples (CMake): $zx_examples ran, exit 0"
fi

if [ -n "$python" ]; then
  echo "== Python package"
  pyprefix=$prefix/$pythondir
  [ -f "$pyprefix/zx4127/__init__.py" ] || fail "no Python package under $pyprefix"
  [ -f "$pyprefix/zx4127/_install_location.py" ] || fail "the installed Python package has no library location"
  pyrun() { (cd "$work" && env -u ZX4127_LIBRARY -u IVI_CONFIG_STORE -u LD_LIBRARY_PATH PYTHONPATH="$1" \
                              PYTHONDONTWRITEBYTECODE=1 "$python" "${@:2}"); }
  out=$(pyrun "$pyprefix" -c '
import os, sys, zx4127
with zx4127.Dmm("SampleDMM", options="Simulate=1") as dmm:
    print("library=%s model=%s reading=%.3f" % (zx4127.load_library()._name, dmm.instrument_model, dmm.read()))
') || fail "the installed Python package failed: $out"
  grep -q "^library=$libdir/libZX4127" <<<"$out" || fail "the installed package did not load the installed library: $out"
  grep -q ' model=ZX4127E ' <<<"$out" || fail "the installed package did not use the installed store: $out"
  echo "$out"
  pyrun "$pyprefix" -m zx4127 idn > "$work/py_idn.out" 2>&1 || { cat "$work/py_idn.out"; fail "python -m zx4127 idn failed"; }
  grep -q '^Model: *ZX4127E$' "$work/py_idn.out" || { cat "$work/py_idn.out"; fail "python -m zx4127 idn: wrong model"; }
  pyrun "$pyprefix" "$source/examples/measure_dc.py" > "$work/py_example.out" 2>&1 || {
    cat "$work/py_example.out"; fail "examples/measure_dc.py failed against the installed package"; }
  echo "Python example: $(wc -l < "$work/py_example.out") lines, exit 0"

  if "$python" -m pip --version > /dev/null 2>&1 && "$python" -c 'import setuptools, wheel' 2>/dev/null; then
    # A copy: pip builds in the folder it is given, which must not be the source tree.
    cp -r "$source/python" "$work/pysrc"
    "$python" -m pip install --quiet --no-build-isolation --no-index --no-deps --target "$work/pip" "$work/pysrc" \
      > "$work/pip.log" 2>&1 || { cat "$work/pip.log"; fail "pip install of python/ failed"; }
    out=$(cd "$work" && env -u IVI_CONFIG_STORE -u LD_LIBRARY_PATH ZX4127_LIBRARY="$libdir" PYTHONPATH="$work/pip" \
          PYTHONDONTWRITEBYTECODE=1 "$python" -c 'import zx4127; print(zx4127.__file__, zx4127.Dmm("SampleDMM").read())') ||
      fail "the package installed by pip failed: $out"
    grep -q "^$work/pip/zx4127/__init__.py " <<<"$out" || fail "pip installed the package elsewhere: $out"
    echo "pip install: $out"
  else
    echo "install test: pip, setuptools or wheel missing (Debian python3-pip python3-setuptools python3-wheel): pip half skipped"
  fi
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
  examples_build_pc "$cc" "$cflags" "$work" || fail "pkg-config build of the examples failed"
  examples_run "$work" "$work" -pc || fail "an example (pkg-config) failed"
  echo "examples (pkg-config): $zx_examples ran, exit 0"
fi
# Our VISA library alone, for programs that call VISA directly.
# shellcheck disable=SC2086
"$cc" $cflags -std=c99 -Wall -Wextra -Werror -o "$work/visa_check_pc" "$consumer/visa_check.c" \
  $(pkg-config --cflags --libs zxvisa) || fail "pkg-config build against zxvisa failed"
out=$(run "$work/visa_check_pc") || fail "visa_check (pkg-config zxvisa) failed: $out"
grep -Eq '^status=0xBFFF[0-9A-F]{4} text=VI_ERROR_[A-Z_]+: .' <<<"$out" || fail "visa_check: unexpected output: $out"
echo "$out"
echo "install test: passed"
