#!/usr/bin/env bash
# mDNS discovery, in network namespaces this test makes: a bridge in a namespace of its own
# joins three hosts. The simulator announces itself on host A; our client (zx4127 list, i.e.
# viFindRsrc, and PyVISA through our library) asks on host B; host C serves peers and a
# hostile responder. Then the peers we did not write: avahi-daemon (own configuration, own
# D-Bus bus, no system bus) beside our client and the simulator, avahi-publish-service,
# avahi-browse, lxi discover and tshark. Never touches the host's networks.
# Usage: mdns_discovery_test.sh ZX4127_CLI ZX4127_SIM VISA_LIBRARY PYTHON_DIR
set -euo pipefail
cli=$1
sim=$2
visa=$3
pydir=$4
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [ "$(id -u)" -ne 0 ] || ! command -v ip > /dev/null || ! ip netns list > /dev/null 2>&1; then
  echo "SKIP: mDNS discovery needs root and ip netns (iproute2)"
  exit 77
fi

tag=$$
hub=zxm-hub-$tag
declare -A ns=([a]=zxm-a-$tag [b]=zxm-b-$tag [c]=zxm-c-$tag)
declare -A dev=([a]=zma$tag [b]=zmb$tag [c]=zmc$tag)
subnet="10.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1))"
declare -A addr=([a]=$subnet.1 [b]=$subnet.2 [c]=$subnet.3)
work=$(mktemp -d)
pids=()
# Ends every process in the namespace (bounded): whatever a step started there, its own
# children included, leaves with it.
end_all_in() {
  local p
  for p in $(ip netns pids "$1" 2> /dev/null); do kill "$p" 2> /dev/null || true; done
  for _ in $(seq 20); do [ -z "$(ip netns pids "$1" 2> /dev/null)" ] && return 0; sleep 0.1; done
  for p in $(ip netns pids "$1" 2> /dev/null); do kill -KILL "$p" 2> /dev/null || true; done
}
cleanup() {
  local p n
  for p in "${pids[@]}"; do kill "$p" 2> /dev/null || true; done
  for n in "${ns[@]}" "$hub"; do end_all_in "$n"; done
  for p in "${pids[@]}"; do wait "$p" 2> /dev/null || true; done
  for n in "${ns[@]}" "$hub"; do ip netns del "$n" 2> /dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  exit 1
}

ip netns add "$hub"
ip -n "$hub" link add br0 type bridge mcast_snooping 0
ip -n "$hub" link set br0 up
for h in a b c; do
  ip netns add "${ns[$h]}"
  ip link add "${dev[$h]}" type veth peer name "p$h$tag"
  ip link set "${dev[$h]}" netns "${ns[$h]}"
  ip link set "p$h$tag" netns "$hub"
  ip -n "$hub" link set "p$h$tag" master br0 up
  ip -n "${ns[$h]}" addr add "${addr[$h]}/24" broadcast + dev "${dev[$h]}"
  ip -n "${ns[$h]}" link set lo up
  ip -n "${ns[$h]}" link set "${dev[$h]}" up
done
# Runs a program in host H's namespace. In a subshell (a step started with &, or $(...))
# the program takes the subshell's place, so that $! is the program itself and a kill of it
# reaches it.
on() {
  local h=$1
  shift
  if [ "$BASHPID" != "$$" ]; then exec ip netns exec "${ns[$h]}" "$@"; fi
  ip netns exec "${ns[$h]}" "$@"
}
# Waits (bounded) until the file has the line.
await() {
  for _ in $(seq 100); do grep -q "$2" "$1" 2> /dev/null && return 0; sleep 0.1; done
  fail "no \"$2\" in $1: $(cat "$1" 2> /dev/null)"
}
# zx4127 list's lines as printed (a name, then a tab and the announced identity, if any).
list_on() {
  local h=$1 ms=$2
  shift 2
  on "$h" env ZX4127_VISA_RESOURCES="${list_file:-/dev/null}" ZX4127_VISA_BROADCAST_MS="$ms" "$cli" list "$@"
}
# The names alone.
find_on() {
  list_on "$@" | cut -f1
}
expect_once() {
  [ "$(grep -cxF "$1" <<< "$2")" -eq 1 ] || fail "expected $1 once; found: $2"
}

# 1. Our client finds the simulator's three LAN transports, merged with the broadcast and
#    the resource list into one name each.
on a "$sim" --mdns --bind 0.0.0.0 --port 5025 --vxi11 --hislip 4881 --serial SNA1 > "$work/sim-a.out" 2>&1 &
pids+=($!)
await "$work/sim-a.out" READY
hislip="TCPIP0::${addr[a]}::hislip0,4881::INSTR"
vxi11="TCPIP0::${addr[a]}::inst0::INSTR"
socket="TCPIP0::${addr[a]}::5025::SOCKET"
found=$(find_on b 1000 "TCPIP?*")
for name in "$hislip" "$vxi11" "$socket"; do expect_once "$name" "$found"; done
[ "$(grep -c . <<< "$found")" -eq 3 ] || fail "expected three names; found: $found"
echo "TCPIP::${addr[a]}::5025::SOCKET" > "$work/list"
found=$(list_file=$work/list find_on b 1000 "?*")
expect_once "$socket" "$found"
found=$(find_on b 1000 "TCPIP?*::hislip?*")
[ "$found" = "$hislip" ] || fail "the pattern should leave the HiSLIP name alone; found: $found"
found=$(find_on b 0 "TCPIP?*")
[ -z "$found" ] || fail "ZX4127_VISA_BROADCAST_MS=0 still asked: $found"
echo "our client found the simulator's HiSLIP, VXI-11 and socket services"

# Each announced name shows the identity its TXT record gave; a name only the resource list
# gives shows none.
echo "TCPIP::${addr[c]}::5099::SOCKET" > "$work/list"
lines=$(list_file=$work/list list_on b 1000 "TCPIP?*")
for name in "$hislip" "$vxi11" "$socket"; do expect_once "$name"$'\t'"Vantorix ZX4127" "$lines"; done
expect_once "TCPIP0::${addr[c]}::5099::SOCKET" "$lines"
echo "zx4127 list shows the announced identity beside each discovered name"

# PyVISA through our library lists them and opens the HiSLIP one it found.
if on b /usr/bin/python3 -c "import pyvisa" 2> /dev/null; then
  on b env ZX4127_VISA_LIBRARY="$visa" PYTHONPATH="$pydir" ZX4127_VISA_RESOURCES=/dev/null \
    ZX4127_VISA_BROADCAST_MS=1000 /usr/bin/python3 - "$hislip" "$vxi11" "$socket" << 'PY' || fail "PyVISA"
import sys
import pyvisa
rm = pyvisa.ResourceManager("@zx4127")
found = rm.list_resources("TCPIP?*")
for name in sys.argv[1:]:
    assert found.count(name) == 1, (name, found)
with rm.open_resource(sys.argv[1], read_termination="\n") as meter:
    identity = meter.query("*IDN?")
    assert "SNA1" in identity, identity
    # A session on a name this process discovered tells what the announcement said.
    announced = (meter.get_visa_attribute(pyvisa.constants.VI_ATTR_MANF_NAME),
                 meter.get_visa_attribute(pyvisa.constants.VI_ATTR_MODEL_NAME))
    assert announced == ("Vantorix", "ZX4127"), announced
rm.close()
print("PyVISA list_resources():", ", ".join(found))
PY
else
  echo "SKIP: PyVISA (python3-pyvisa) is not installed; its part is left out"
fi

# 2. tshark decodes our query and the simulator's answers as mDNS, with nothing malformed.
if command -v tshark > /dev/null; then
  on b tshark -i "${dev[b]}" -w "$work/mdns.pcap" -f "udp port 5353" > "$work/tshark.out" 2>&1 &
  pids+=($!)
  await "$work/tshark.out" "Capture started"
  sleep 0.2
  find_on b 500 "TCPIP?*" > /dev/null
  # The kernel hands captured packets over in blocks that retire after about a second.
  sleep 1.2
  kill -TERM "${pids[-1]}" && wait "${pids[-1]}" 2> /dev/null || true
  unset 'pids[-1]'
  queries=$(tshark -r "$work/mdns.pcap" 2> /dev/null -Y "mdns && ip.src == ${addr[b]} && dns.flags.response == 0" | grep -c . || true)
  answers=$(tshark -r "$work/mdns.pcap" 2> /dev/null -Y "mdns && ip.src == ${addr[a]} && dns.flags.response == 1 && dns.srv.port == 4881" |
    grep -c . || true)
  malformed=$(tshark -r "$work/mdns.pcap" 2> /dev/null -Y "_ws.malformed || _ws.expert.severity == error" | grep -c . || true)
  ((queries >= 1 && answers >= 1)) || fail "tshark saw $queries queries and $answers answers as mDNS"
  ((malformed == 0)) || fail "tshark found $malformed malformed packets: $(tshark -r "$work/mdns.pcap" -Y _ws.malformed)"
  echo "tshark decoded $queries queries and $answers answers as mDNS, none malformed"
else
  echo "SKIP: tshark is not installed; its part is left out"
fi

# 3. A hostile responder on host C: loops, truncated records, names over 255 octets and
#    10,000 answers. The find ends within its window and still takes the sound answer.
on c /usr/bin/python3 "$here/mdns_hostile_responder.py" "$work/hostile.ready" "${addr[c]}" &
pids+=($!)
await "$work/hostile.ready" ready
started=$SECONDS
found=$(timeout 30 ip netns exec "${ns[b]}" env ZX4127_VISA_RESOURCES=/dev/null ZX4127_VISA_BROADCAST_MS=1000 \
  "$cli" list "TCPIP?*") || fail "the find failed beside a hostile responder"
found=$(cut -f1 <<< "$found")
((SECONDS - started < 20)) || fail "the find took $((SECONDS - started)) s beside a hostile responder"
expect_once "TCPIP0::${addr[c]}::5025::SOCKET" "$found"
# The flood may overrun the querier's receive buffer and so cost the simulator's answers
# (datagrams are dropped whole, as on a real network); what must never happen is a name made
# of the hostile records.
while read -r name; do
  case $name in
    "$hislip" | "$vxi11" | "$socket" | "TCPIP0::${addr[c]}::5025::SOCKET") ;;
    *) fail "the hostile answers named something: $found" ;;
  esac
done <<< "$found"
kill "${pids[-1]}" && wait "${pids[-1]}" 2> /dev/null || true
unset 'pids[-1]'
echo "a hostile responder left a bounded, clean find"

# list --idn: an instrument that never answers is shown with what its announcement said.
on c "$sim" --mdns --bind "${addr[c]}" --port 5027 --serial SNM3 --model ZX4127E --mute > "$work/sim-mute.out" 2>&1 &
pids+=($!)
await "$work/sim-mute.out" READY
lines=$(list_on b 1000 "TCPIP?*::SOCKET" --idn --timeout 500)
grep -qF "$socket"$'\t-\t'"Vantorix,ZX4127,SNA1," <<< "$lines" || fail "list --idn did not ask $socket: $lines"
expect_once "TCPIP0::${addr[c]}::5027::SOCKET"$'\t-\t'"no identity: VI_ERROR_TMO; announced as Vantorix ZX4127E" "$lines"
kill "${pids[-1]}" && wait "${pids[-1]}" 2> /dev/null || true
unset 'pids[-1]'
echo "zx4127 list --idn shows the announced identity of an instrument that does not answer"

# 4. avahi-daemon with its own configuration and its own D-Bus bus (no system bus) on hosts
#    B and C: our client and the simulator keep working beside it.
if ! command -v avahi-daemon > /dev/null || ! command -v dbus-daemon > /dev/null || ! command -v avahi-browse > /dev/null; then
  echo "SKIP: avahi-daemon, avahi-utils or dbus-daemon are not installed; the avahi part is left out"
  echo "mDNS discovery passed in namespaces of its own"
  exit 0
fi
start_avahi() {
  local h=$1 dir=$work/avahi-$1
  mkdir -p "$dir"
  cat > "$dir/bus.conf" << CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=$dir/bus</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  cat > "$dir/avahi.conf" << CONF
[server]
host-name=zxpeer-$h
use-ipv4=yes
use-ipv6=no
allow-interfaces=${dev[$h]}
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  on "$h" dbus-daemon --config-file="$dir/bus.conf" --nofork --nopidfile > "$dir/bus.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do [ -S "$dir/bus" ] && break; sleep 0.1; done
  # A private /run, so that its pid file and socket are its own.
  on "$h" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$dir/bus" unshare -m sh -c \
    "mount -t tmpfs zxavahi /run && exec avahi-daemon -f '$dir/avahi.conf' --no-drop-root --no-chroot --no-rlimits" \
    > "$dir/avahi.out" 2>&1 &
  pids+=($!)
  await "$dir/avahi.out" "Server startup complete"
}
avahi_on() {
  local h=$1
  shift
  on "$h" env DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/avahi-$h/bus" "$@"
}
if ! (start_avahi b) > "$work/avahi-try.out" 2>&1; then
  echo "SKIP: avahi-daemon does not start in a namespace here: $(tail -n 3 "$work/avahi-try.out" | tr '\n' ' ')"
  echo "mDNS discovery passed in namespaces of its own"
  exit 0
fi
# The try ran in a subshell, whose daemons are not in pids: end them, then start for real.
end_all_in "${ns[b]}"
for h in b c; do start_avahi "$h"; done

found=$(find_on b 1000 "TCPIP?*")
for name in "$hislip" "$vxi11" "$socket"; do expect_once "$name" "$found"; done
echo "our client finds the simulator beside a running avahi-daemon"

# The simulator shares port 5353 with avahi-daemon on host C.
on c "$sim" --mdns --bind "${addr[c]}" --hislip --serial SNC2 > "$work/sim-c.out" 2>&1 &
pids+=($!)
await "$work/sim-c.out" READY
# avahi-publish-service (through host C's daemon) announces an instrument our client finds.
avahi_on c avahi-publish-service "Peer Meter" _scpi-raw._tcp 5026 "Manufacturer=Peer" "Model=P1" \
  > "$work/publish.out" 2>&1 &
pids+=($!)
await "$work/publish.out" "Established"
lines=$(list_on b 1500 "TCPIP?*")
found=$(cut -f1 <<< "$lines")
expect_once "TCPIP0::${addr[c]}::hislip0::INSTR" "$found"
expect_once "TCPIP0::${addr[c]}::5026::SOCKET" "$found"
expect_once "$hislip" "$found"
# The identity in the TXT record of a publisher we did not write.
expect_once "TCPIP0::${addr[c]}::5026::SOCKET"$'\t'"Peer P1" "$lines"
echo "our client finds avahi-publish-service's instrument and a simulator beside avahi-daemon"

# avahi-browse and lxi discover (through avahi) find the simulators' announcements.
browse=$(avahi_on b timeout 20 avahi-browse -rtp _hislip._tcp 2>&1 || true)
# (-p writes a blank of the instance name as \032.)
grep -qF "=;${dev[b]};IPv4;ZX4127\\032SNA1;_hislip._tcp;local;zx4127-sna1.local;${addr[a]};4881;" <<< "$browse" ||
  fail "avahi-browse did not resolve the simulator: $browse"
grep -q "SerialNumber=SNA1" <<< "$browse" || fail "avahi-browse did not show the identity: $browse"
grep -qF "=;${dev[b]};IPv4;ZX4127\\032SNC2;_hislip._tcp;local;zx4127-snc2.local;${addr[c]};4880;" <<< "$browse" ||
  fail "avahi-browse did not resolve the simulator beside avahi-daemon: $browse"
echo "avahi-browse -rt _hislip._tcp resolved both simulators"
if command -v lxi > /dev/null; then
  lxi=$(avahi_on b timeout 30 lxi discover -m 2>&1 || true)
  grep -q "${addr[a]}" <<< "$lxi" || fail "lxi discover -m did not find the simulator: $lxi"
  echo "lxi discover -m found the simulator"
else
  echo "SKIP: lxi-tools is not installed; lxi discover is left out"
fi
echo "mDNS discovery passed in namespaces of its own"
