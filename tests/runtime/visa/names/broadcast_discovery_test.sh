#!/usr/bin/env bash
# VXI-11 discovery by broadcast, in two network namespaces this test makes and joins with a
# veth pair: a portmapper on one side (the simulator's, or a small stand-in where the
# simulator has no VXI-11 server), `zx4127 list` on the other. Never touches the host's networks.
# Usage: broadcast_discovery_test.sh ZX4127_CLI ZX4127_SIM
set -euo pipefail
cli=$1
sim=$2

if [ "$(id -u)" -ne 0 ] || ! command -v ip > /dev/null || ! ip netns list > /dev/null 2>&1; then
  echo "SKIP: broadcast discovery needs root and ip netns (iproute2)"
  exit 77
fi

tag=$$
ns_a=zxvisa-a-$tag
ns_b=zxvisa-b-$tag
subnet="10.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1))"
work=$(mktemp -d)
responder=""
cleanup() {
  [ -n "$responder" ] && kill "$responder" 2> /dev/null && wait "$responder" 2> /dev/null || true
  ip netns del "$ns_a" 2> /dev/null || true
  ip netns del "$ns_b" 2> /dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns_a"
ip netns add "$ns_b"
ip link add "zxa$tag" type veth peer name "zxb$tag"
ip link set "zxa$tag" netns "$ns_a"
ip link set "zxb$tag" netns "$ns_b"
ip -n "$ns_a" addr add "$subnet.1/24" broadcast + dev "zxa$tag"
ip -n "$ns_b" addr add "$subnet.2/24" broadcast + dev "zxb$tag"
for ns in "$ns_a" "$ns_b"; do ip -n "$ns" link set lo up; done
ip -n "$ns_a" link set "zxa$tag" up
ip -n "$ns_b" link set "zxb$tag" up

if "$sim" --help 2>&1 | grep -q -- "--vxi11"; then
  ip netns exec "$ns_a" "$sim" --vxi11 --bind 0.0.0.0 --port 0 > "$work/sim.out" 2>&1 &
  responder=$!
  kind="the simulator"
else
  # A stand-in portmapper: answers each GETPORT of the VXI-11 core program, first with two
  # replies our client must ignore (another transaction id, a truncated record), then the
  # port; it counts the calls it saw.
  cat > "$work/portmapper.py" << 'PY'
import socket, struct, sys
count_file = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("0.0.0.0", 111))
calls = 0
open(count_file, "w").write("0\n")
while calls < 1000:
    data, peer = s.recvfrom(2048)
    if len(data) < 56:
        continue
    xid, mtype, rpcv, prog, vers, proc = struct.unpack(">6I", data[:24])
    if mtype != 0 or prog != 100000 or proc != 3 or struct.unpack(">I", data[40:44])[0] != 0x0607AF:
        continue
    calls += 1
    open(count_file, "w").write("%d\n" % calls)
    s.sendto(struct.pack(">6I", xid ^ 1, 1, 0, 0, 0, 0) + struct.pack(">I", 1024), peer)
    s.sendto(struct.pack(">3I", xid, 1, 0), peer)
    s.sendto(struct.pack(">6I", xid, 1, 0, 0, 0, 0) + struct.pack(">I", 1024), peer)
PY
  ip netns exec "$ns_a" python3 "$work/portmapper.py" "$work/calls" &
  responder=$!
  kind="a stand-in portmapper (the simulator has no --vxi11)"
fi
for _ in $(seq 50); do
  [ -s "$work/calls" ] || grep -q READY "$work/sim.out" 2> /dev/null && break
  sleep 0.1
done

fail() { echo "FAIL: $*"; exit 1; }
expected="TCPIP0::$subnet.1::inst0::INSTR"
list() { ip netns exec "$ns_b" env ZX4127_VISA_RESOURCES=/dev/null "$@"; }

found=$(list env ZX4127_VISA_BROADCAST_MS=500 "$cli" list "TCPIP?*")
grep -qxF "$expected" <<< "$found" || fail "broadcast did not find $expected; found: $found"
[ "$(grep -c . <<< "$found")" -eq 1 ] || fail "expected one instrument, found: $found"

found=$(list env ZX4127_VISA_BROADCAST_MS=500 "$cli" list "?*::INSTR")
grep -qxF "$expected" <<< "$found" || fail "?*::INSTR did not list $expected"

if [ -s "$work/calls" ]; then
  before=$(cat "$work/calls")
  list env ZX4127_VISA_BROADCAST_MS=500 "$cli" list "GPIB?*" > /dev/null
  [ "$(cat "$work/calls")" = "$before" ] || fail "a pattern that cannot match TCPIP broadcast anyway"
fi

if [ "$kind" = "the simulator" ]; then
  # A portmapper moved off 111 is found where opens look for it too.
  kill "$responder" && wait "$responder" 2> /dev/null || true
  ip netns exec "$ns_a" "$sim" --vxi11 --portmap-port 1111 --bind 0.0.0.0 --port 0 > "$work/sim2.out" 2>&1 &
  responder=$!
  for _ in $(seq 50); do grep -q READY "$work/sim2.out" 2> /dev/null && break; sleep 0.1; done
  found=$(list env ZX4127_VISA_BROADCAST_MS=500 ZXVISA_VXI11_PORTMAPPER_PORT=1111 "$cli" list "TCPIP?*")
  grep -qxF "$expected" <<< "$found" || fail "a portmapper on port 1111 was not found; found: $found"
fi

found=$(list env ZX4127_VISA_BROADCAST_MS=0 "$cli" list "TCPIP?*")
[ -z "$found" ] || fail "ZX4127_VISA_BROADCAST_MS=0 still broadcast: $found"

echo "broadcast discovery found $expected from $kind, in namespaces of its own"
