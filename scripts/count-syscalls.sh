#!/usr/bin/env bash
# System calls per default reading: the driver (ZX4127_Read over our VISA library) and the raw
# C socket client sending the identical lines, against the simulator over loopback, counted
# with strace. Each side runs SHORT and LONG readings; the difference, divided by the extra
# readings, leaves out opening and closing.
# Usage: scripts/count-syscalls.sh [build-dir]   (needs strace)
set -euo pipefail

build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build}
probe=$build/bin/zx4127_syscall_probe
sim=$build/bin/zx4127-sim
short=100
long=1100
command -v strace > /dev/null || { echo "count-syscalls: strace is not installed"; exit 1; }
[ -x "$probe" ] && [ -x "$sim" ] || { echo "count-syscalls: build zx4127_syscall_probe and zx4127-sim in $build"; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/zx4127-syscalls.XXXXXX")
"$sim" --port 0 --input dcv=1.2345 --log-raw "$scratch/received.raw" > "$scratch/sim.out" 2>&1 &
sim_pid=$!
trap 'kill "$sim_pid" 2> /dev/null; rm -rf "$scratch"' EXIT
for _ in $(seq 100); do grep -q '^READY' "$scratch/sim.out" && break; sleep 0.05; done
port=$(awk '/^PORT/ {print $2}' "$scratch/sim.out")
[ -n "$port" ] || { echo "count-syscalls: the simulator did not start"; exit 1; }

# The lines of one default reading as the driver sends them, from the simulator's record.
"$probe" driver 1 "$port"
sleep 0.2
mapfile -t lines < <(awk '/^CONF/ {n = 0} {last[n++] = $0} END {for (i = 0; i < n; i++) print last[i]}' \
                     "$scratch/received.raw")

count() {  # mode readings -> total calls, and the file with the table
  strace -f -c -o "$scratch/$1-$2.txt" "$probe" "$1" "$2" "$port" "${lines[@]}"
  awk '$NF == "total" {print $(NF-2)}' "$scratch/$1-$2.txt"
}
per_reading() {  # mode name...
  local mode=$1; shift
  for name in "$@"; do
    local a b
    a=$(awk -v n="$name" '$NF == n {print $4}' "$scratch/$mode-$short.txt"); a=${a:-0}
    b=$(awk -v n="$name" '$NF == n {print $4}' "$scratch/$mode-$long.txt"); b=${b:-0}
    printf ' %s %.2f' "$name" "$(echo "($b - $a) / ($long - $short)" | bc -l)"
  done
}

echo "one default reading: ${lines[*]}"
for mode in driver raw; do
  s=$(count "$mode" "$short")
  l=$(count "$mode" "$long")
  printf '%-6s %.2f system calls per reading;' "$mode" "$(echo "($l - $s) / ($long - $short)" | bc -l)"
  per_reading "$mode" sendto recvfrom poll ioctl
  echo
done
