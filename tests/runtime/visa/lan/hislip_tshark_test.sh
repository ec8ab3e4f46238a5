#!/usr/bin/env bash
# Our HiSLIP traffic checked by a decoder we did not write: captures on the loopback interface
# one session of every message type our client exchanges (hislip_wire_exchange against the
# fake server, and against the simulator when one is given), then asks tshark's HiSLIP
# dissector for the names and fields it sees. Exit 77 (skipped) where tshark is missing or
# cannot capture here.
# Usage: hislip_tshark_test.sh EXCHANGE [SIMULATOR]
set -uo pipefail

exchange=$1
sim=${2:-}
if ! command -v tshark > /dev/null; then
  echo "SKIP: tshark is not installed (Debian package tshark)"; exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/hislip-tshark.XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failed=0

# Starts a capture of one TCP port on lo and waits (bounded) until it runs.
start_capture() {  # port pcap
  tshark -i lo -f "tcp port $1" -w "$2" > "$2.log" 2>&1 &
  capture=$!
  pids+=("$capture")
  for _ in $(seq 100); do
    grep -q "Capture started" "$2.log" && { sleep 0.2; return 0; }
    kill -0 "$capture" 2> /dev/null || break
    sleep 0.05
  done
  return 1
}

stop_capture() {
  # The kernel hands captured packets over in blocks that retire after a time-out (about a
  # second): stopping sooner loses the last ones.
  sleep 1.2
  kill -INT "$capture" 2> /dev/null
  for _ in $(seq 100); do kill -0 "$capture" 2> /dev/null || return 0; sleep 0.05; done
  kill -9 "$capture" 2> /dev/null
}

# Every display filter must match at least one packet of the capture. One pass of tshark
# counts them all (its io,stat columns); the filters hold no commas.
check() {  # label pcap port filter...
  local label=$1 pcap=$2 port=$3; shift 3
  local joined n i
  joined=$(IFS=,; echo "$*")
  local row
  row=$(tshark -r "$pcap" -d "tcp.port==$port,hislip" -q -z "io,stat,0,$joined" 2> /dev/null | grep -E '^\| *[0-9.]+ <>' | tail -n 1)
  IFS='|' read -r -a cells <<< "$row"
  # cells: "", interval, then Frames and Bytes per filter.
  i=0
  for f in "$@"; do
    n=$(echo "${cells[$((2 + 2 * i))]:-0}" | tr -d ' ')
    if [ -z "$n" ] || [ "$n" -eq 0 ]; then echo "FAIL ($label): no packet matches: $f"; failed=1; fi
    i=$((i + 1))
  done
  # Nothing the dissector calls malformed or an error.
  local bad="_ws.malformed || hislip.wrongprologue || (hislip && _ws.expert.severity >= error)"
  n=$(tshark -r "$pcap" -d "tcp.port==$port,hislip" -Y "$bad" 2> /dev/null | wc -l)
  if [ "$n" -ne 0 ]; then
    echo "FAIL ($label): $n malformed or erroneous packets:"
    tshark -r "$pcap" -d "tcp.port==$port,hislip" -Y "$bad"
    failed=1
  fi
  echo "== $label: decoded as"
  tshark -r "$pcap" -d "tcp.port==$port,hislip" -Y hislip -T fields -e _ws.col.Info 2> /dev/null | sed 's/^/   /'
}

# What every session of our client shows, whoever the server is.
client_filters=(
  'hislip.messagetype == 0 && hislip.msgpara.clientproto == 0x0100 && hislip.msgpara.vendorID == 0x5a58 && hislip.data == "hislip0"'
  'hislip.messagetype == 1 && hislip.msgpara.servproto >= 0x0100'
  'hislip.messagetype == 17'
  'hislip.messagetype == 18'
  'hislip.messagetype == 15 && hislip.maxmsgsize == 1048576'
  'hislip.messagetype == 16'
  'hislip.messagetype == 6 && hislip.msgpara.messageid == 0xffffff00 && hislip.data == "*ID"'
  'hislip.messagetype == 7 && hislip.msgpara.messageid == 0xffffff02 && hislip.data == "N?\n"'
  'hislip.messagetype == 7 && hislip.msgpara.messageid == 0xffffff02 && !(hislip.data == "N?\n")'
  'hislip.messagetype == 21'
  'hislip.messagetype == 22'
  'hislip.messagetype == 4 && hislip.controlcode.asynclockcode == 1 && hislip.msgpara.timeout > 0 && hislip.msgpara.timeout <= 500'
  'hislip.messagetype == 4 && hislip.controlcode.asynclockcode == 0'
  'hislip.messagetype == 5'
  'hislip.messagetype == 10 && hislip.controlcode.asyncremotelocalcontrol == 3'
  'hislip.messagetype == 11'
  'hislip.messagetype == 12'
  'hislip.messagetype == 19'
  'hislip.messagetype == 23'
  'hislip.messagetype == 8 && hislip.controlcode.featurenegotiation == 0'
  'hislip.messagetype == 9'
)

# 1. Against the fake server, which also sends what only a misbehaving session shows.
{
  coproc EX { exec "$exchange"; }
  pids+=("$EX_PID")
  read -r -t 10 port <&"${EX[0]}" || { echo "FAIL: the exchange did not start"; exit 1; }
  if ! start_capture "$port" "$work/fake.pcap"; then
    echo "SKIP: tshark cannot capture on the loopback interface here ($(tail -n 1 "$work/fake.pcap.log"))"; exit 77
  fi
  echo go >&"${EX[1]}"
  if ! wait "$EX_PID"; then echo "FAIL: the exchange against the fake server"; failed=1; fi
  stop_capture
  check "client and fake server" "$work/fake.pcap" "$port" "${client_filters[@]}" \
    'hislip.messagetype == 13' 'hislip.messagetype == 14' \
    'hislip.messagetype == 20 && hislip.controlcode.stb == 0x40' \
    'hislip.messagetype == 3 && hislip.nonfatalerrorcode == 3' \
    'hislip.messagetype == 3 && hislip.nonfatalerrorcode == 4' \
    'hislip.messagetype == 2' \
    'hislip.messagetype == 7 && hislip.data == "MEAS?\n" && hislip.msgpara.messageid == 0xffffff00'
}

# 2. Against the simulator's server: the independent check of its constants.
if [ -n "$sim" ] && ! "$sim" --help 2> /dev/null | grep -q -- "--hislip"; then
  echo "note: this simulator serves no HiSLIP; only the client side was checked"
  sim=""
fi
if [ -n "$sim" ]; then
  # The simulator picks a free port and announces it ("HISLIP <port>").
  "$sim" --port 0 --hislip 0 --bind 127.0.0.1 > "$work/sim.log" 2>&1 &
  pids+=("$!")
  sim_port=""
  for _ in $(seq 100); do
    sim_port=$(sed -n 's/^HISLIP \([0-9]*\)$/\1/p' "$work/sim.log")
    [ -n "$sim_port" ] && grep -q '^READY' "$work/sim.log" && break
    sim_port=""
    sleep 0.05
  done
  if [ -z "$sim_port" ]; then echo "FAIL: the simulator did not start: $(cat "$work/sim.log")"; exit 1; fi
  if start_capture "$sim_port" "$work/sim.pcap"; then
    if ! "$exchange" "TCPIP0::127.0.0.1::hislip0,$sim_port::INSTR"; then
      echo "FAIL: the exchange against the simulator"; failed=1
    fi
    stop_capture
    check "client and simulator" "$work/sim.pcap" "$sim_port" "${client_filters[@]}" \
      'hislip.messagetype == 20 && hislip.controlcode.stb & 0x40' \
      'hislip.messagetype == 22 && hislip.controlcode.stb & 0x40' \
      'hislip.messagetype == 13' 'hislip.messagetype == 14' \
      'hislip.messagetype == 1 && hislip.controlcode.overlap == 0'
  fi
fi

[ "$failed" -eq 0 ] && echo "tshark decoded every HiSLIP message as sent"
exit "$failed"
