#!/usr/bin/env bash
# The whole stack in one command: installs what a fresh Debian 12 machine lacks, builds the
# driver, our platform libraries, the simulator and the zx4127 tool (64-bit, Release) into
# build/demo, starts the simulator on a free loopback port, and reads the instrument's identity
# and ten DC voltage readings through the configuration store, our VISA library and the driver.
#
# Usage: scripts/demo.sh
#   DEMO_BUILD_DIR=<dir>  use the binaries of an existing build tree instead of building
#   DEMO_JOBS=<n>         parallel build jobs (default: the number of processors)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

install_missing() {
  "$root/scripts/install-packages.sh" cmake make g++ nlohmann-json3-dev libcli11-dev
}

if [ -n "${DEMO_BUILD_DIR:-}" ]; then
  build=$DEMO_BUILD_DIR
else
  install_missing
  build=$root/build/demo
  mkdir -p "$build"
  echo "== building into $build"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DZX4127_BUILD_TESTS=OFF -DZX4127_BUILD_BENCHMARKS=OFF > "$build/configure.log" 2>&1 || {
    cat "$build/configure.log"; exit 1; }
  cmake --build "$build" --target zx4127 zx4127-sim zx4127-cli -j "${DEMO_JOBS:-$(nproc)}" > "$build/build.log" 2>&1 || {
    tail -n 60 "$build/build.log"; exit 1; }
fi
tool=$build/bin/zx4127
sim=$build/bin/zx4127-sim
for program in "$tool" "$sim"; do
  [ -x "$program" ] || { echo "demo: $program is missing" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# A free port chosen by the simulator itself: it prints "PORT n", then "READY".
"$sim" --port 0 --input dcv=1.2345 > "$work/sim.out" 2> "$work/sim.err" &
sim_pid=$!
for _ in $(seq 100); do
  grep -q '^READY' "$work/sim.out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$work/sim.out")
if [ -z "$port" ] || ! grep -q '^READY' "$work/sim.out"; then
  echo "demo: the simulator did not start" >&2
  cat "$work/sim.err" >&2
  exit 1
fi

# A store of our own, so the logical name leads through the configuration server to the socket.
cat > "$work/store.json" <<JSON
{
  "softwareModules": [ { "name": "ZX4127" } ],
  "hardwareAssets": [
    { "name": "DemoAsset", "ioResourceDescriptor": "TCPIP::127.0.0.1::$port::SOCKET" }
  ],
  "driverSessions": [
    { "name": "DemoSession", "softwareModule": "ZX4127", "hardwareAsset": "DemoAsset", "simulate": false }
  ],
  "logicalNames": [ { "name": "DemoDMM", "session": "DemoSession" } ]
}
JSON
export IVI_CONFIG_STORE=$work/store.json

echo "== simulator listening on 127.0.0.1:$port; logical name DemoDMM -> TCPIP::127.0.0.1::$port::SOCKET"
echo "\$ zx4127 idn -r DemoDMM"
"$tool" idn -r DemoDMM
echo "\$ zx4127 read dcv -n 10 -r DemoDMM"
"$tool" read dcv -n 10 -r DemoDMM
