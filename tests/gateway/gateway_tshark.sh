#!/usr/bin/env bash
# The gateway's HiSLIP traffic checked by a decoder we did not write: our client's session of
# every message type (hislip_wire_exchange) through zx4127-gateway in front of the
# simulator's raw socket, captured on the loopback interface; tshark's HiSLIP dissector must
# call no packet malformed or erroneous, and must see the messages that matter. Exit 77
# (skipped) where tshark is missing or cannot capture here.
# Usage: gateway_tshark.sh EXCHANGE GATEWAY SIMULATOR
set -uo pipefail

exchange=$1 gateway=$2 sim=$3
if ! command -v tshark > /dev/null; then
  echo "SKIP: tshark is not installed (Debian package tshark)"; exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/gateway-tshark.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a program whose start-up lines end with READY (bounded wait). Not in $(...): its
# pid must reach this shell's pids, so that the clean-up ends it.
start() {  # log program args...
  local log=$1; shift
  "$@" > "$log" 2>&1 &
  pids+=("$!")
  for _ in $(seq 200); do
    grep -q '^READY' "$log" && return 0
    sleep 0.05
  done
  return 1
}
announced() { sed -n "s/^$2 \([0-9]*\)$/\1/p" "$1"; }  # log key

start "$work/sim.log" "$sim" --port 0 || { echo "FAIL: the simulator did not start"; exit 1; }
sim_port=$(announced "$work/sim.log" PORT)
start "$work/gateway.log" "$gateway" --resource "TCPIP::127.0.0.1::$sim_port::SOCKET" --hislip 0 --poll-ms 100 ||
  { echo "FAIL: the gateway did not start: $(cat "$work/gateway.log")"; exit 1; }
port=$(announced "$work/gateway.log" HISLIP)

tshark -i lo -f "tcp port $port" -w "$work/gateway.pcap" > "$work/capture.log" 2>&1 &
capture=$!
pids+=("$capture")
started=0
for _ in $(seq 100); do
  grep -q "Capture started" "$work/capture.log" && { started=1; sleep 0.2; break; }
  kill -0 "$capture" 2> /dev/null || break
  sleep 0.05
done
if [ "$started" -ne 1 ]; then
  echo "SKIP: tshark cannot capture on the loopback interface here ($(tail -n 1 "$work/capture.log"))"; exit 77
fi
failed=0
if ! "$exchange" "TCPIP0::127.0.0.1::hislip0,$port::INSTR"; then
  echo "FAIL: the exchange through the gateway"; failed=1
fi
# The kernel hands captured packets over in blocks that retire after about a second.
sleep 1.2
kill -INT "$capture" 2> /dev/null
for _ in $(seq 100); do kill -0 "$capture" 2> /dev/null || break; sleep 0.05; done

decode() { tshark -r "$work/gateway.pcap" -d "tcp.port==$port,hislip" "$@" 2> /dev/null; }
bad="_ws.malformed || hislip.wrongprologue || (hislip && _ws.expert.severity >= error)"
n=$(decode -Y "$bad" | wc -l)
if [ "$n" -ne 0 ]; then
  echo "FAIL: $n malformed or erroneous packets:"; decode -Y "$bad"; failed=1
fi
for f in 'hislip.messagetype == 1 && hislip.msgpara.servproto >= 0x0100' 'hislip.messagetype == 18' \
         'hislip.messagetype == 7 && hislip.msgpara.messageid == 0xffffff02 && !(hislip.data == "N?\n")' \
         'hislip.messagetype == 22' 'hislip.messagetype == 5' 'hislip.messagetype == 11' \
         'hislip.messagetype == 23' 'hislip.messagetype == 9'; do
  if [ "$(decode -Y "$f" | wc -l)" -eq 0 ]; then echo "FAIL: no packet matches: $f"; failed=1; fi
done
echo "== decoded as"
decode -Y hislip -T fields -e _ws.col.Info | sed 's/^/   /' | head -n 60
[ "$failed" -eq 0 ] && echo "tshark decoded every HiSLIP message through the gateway"
exit "$failed"
