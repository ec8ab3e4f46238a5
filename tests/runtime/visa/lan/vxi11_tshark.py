#!/usr/bin/python3
"""A session of our VISA library's VXI-11 client with the simulator's server, captured on
loopback and decoded by Debian's tshark, a dissector we did not write: every packet must
decode as ONC RPC / VXI-11 with no malformed packet, and the procedures of the session must
show. Usage: vxi11_tshark.py SIMULATOR LIBVISA. Exits 77 (skipped) with one line when tshark
cannot capture here (not installed, or no right to capture)."""

import ctypes
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

SIM, LIBVISA = sys.argv[1], sys.argv[2]


def skip(why):
    print(f"skipped: {why}")
    sys.exit(77)


if not shutil.which("tshark") or not shutil.which("dumpcap"):
    skip("tshark is not installed")
if os.geteuid() != 0:
    skip("capturing on loopback needs root")


def start_simulator(log):
    """Port 111 is per address: each run takes a loopback address of its own, retrying."""
    for _ in range(20):
        address = f"127.0.0.{random.randint(2, 251)}"
        proc = subprocess.Popen([SIM, "--vxi11", "--bind", address, "--log", log], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        announced = {}
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            key, _, value = line.strip().partition(" ")
            announced[key] = value
            if key == "READY":
                return proc, address, announced
        proc.kill()
        proc.wait()
    sys.exit("the simulator did not start")


def start_capture(capture_filter, path):
    proc = subprocess.Popen(["dumpcap", "-q", "-i", "lo", "-f", capture_filter, "-w", path],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    # The file appears once dumpcap captures; wait for it, bounded.
    for _ in range(100):
        if os.path.exists(path) or proc.poll() is not None:
            break
        time.sleep(0.05)
    if proc.poll() is not None:
        skip("dumpcap cannot capture here: " + (proc.stderr.read().strip().splitlines() or ["?"])[-1])
    time.sleep(0.3)
    return proc


def interrupt_port(log_path):
    """The port of our interrupt channel, as the simulator logged create_intr_chan."""
    for _ in range(100):
        with open(log_path, encoding="utf-8", errors="replace") as f:
            for line in f:
                if "create_intr_chan port " in line:
                    return line.split("create_intr_chan port ")[1].split()[0]
        time.sleep(0.05)
    sys.exit("no create_intr_chan in the simulator's log")


work = tempfile.mkdtemp(prefix="zx4127-tshark-")
core_capture = os.path.join(work, "core.pcapng")
intr_capture = os.path.join(work, "intr.pcapng")
capture = os.path.join(work, "session.pcapng")
wire_log = os.path.join(work, "wire.log")
sim, address, announced = start_simulator(wire_log)
captures = []
try:
    # The session's own address: portmapper, core and abort channels.
    captures.append(start_capture(f"host {address}", core_capture))

    if announced.get("PORTMAP") != "111":
        os.environ["ZXVISA_VXI11_PORTMAPPER_PORT"] = announced["PORTMAP"]
    visa = ctypes.CDLL(LIBVISA)
    ViSession = ctypes.c_uint32
    rm, vi = ViSession(), ViSession()
    assert visa.viOpenDefaultRM(ctypes.byref(rm)) == 0
    assert visa.viOpen(rm, f"TCPIP::{address}::inst0::INSTR".encode(), 0, 2000, ctypes.byref(vi)) == 0, "open"

    def write(text):
        count = ctypes.c_uint32()
        assert visa.viWrite(vi, text.encode(), len(text), ctypes.byref(count)) == 0, text

    def read():
        buf = ctypes.create_string_buffer(4096)
        count = ctypes.c_uint32()
        status = visa.viRead(vi, buf, 4096, ctypes.byref(count))
        assert status >= 0, hex(status & 0xFFFFFFFF)
        return buf.raw[:count.value]

    write("*IDN?\n")
    assert b"ZX4127" in read()
    stb = ctypes.c_uint16()
    assert visa.viReadSTB(vi, ctypes.byref(stb)) == 0
    assert visa.viClear(vi) == 0
    assert visa.viAssertTrigger(vi, 0) == 0
    assert visa.viLock(vi, 1, 1000, None, None) == 0
    assert visa.viUnlock(vi) == 0
    assert visa.viGpibControlREN(vi, 3) == 0
    assert visa.viGpibControlREN(vi, 2) == 0
    # A service request over the interrupt channel, taken from the queue.
    VI_EVENT_SERVICE_REQ = 0x3FFF200B
    assert visa.viEnableEvent(vi, VI_EVENT_SERVICE_REQ, 1, 0) == 0
    # The instrument calls back on our side's address: capture that connection by its port.
    intr = interrupt_port(wire_log)
    captures.append(start_capture(f"tcp port {intr}", intr_capture))
    write("*ESE 1;*SRE 32;*OPC\n")
    event_type, event = ctypes.c_uint32(), ctypes.c_uint32()
    assert visa.viWaitOnEvent(vi, VI_EVENT_SERVICE_REQ, 5000, ctypes.byref(event_type), ctypes.byref(event)) >= 0
    assert visa.viClose(event) == 0
    assert visa.viDisableEvent(vi, VI_EVENT_SERVICE_REQ, 0xFFFF) == 0
    write("READ?\n")
    read()
    assert visa.viClose(rm) == 0
    time.sleep(0.5)
finally:
    for proc in captures:
        proc.terminate()
        proc.wait(timeout=10)
    sim.terminate()
    sim.wait(timeout=10)

subprocess.run(["mergecap", "-w", capture, core_capture, intr_capture], check=True, timeout=60)
decode = []
for port in sorted({announced["VXI11"], intr}):
    decode += ["-d", f"tcp.port=={port},rpc"]


def tshark(*args):
    done = subprocess.run(["tshark", "-n", "-r", capture] + decode + list(args), capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:  # a filter tshark does not understand must not pass as "nothing found"
        sys.exit(f"tshark {' '.join(args)}: {done.stderr.strip()}")
    return done.stdout


failures = []
malformed = tshark("-Y", "_ws.malformed || _ws.expert.severity >= \"error\"")
if malformed.strip():
    failures.append("malformed or erroneous packets:\n" + malformed)
procedures = tshark("-Y", "rpc.msgtyp == 0", "-T", "fields", "-e", "rpc.program", "-e", "rpc.procedure")
seen = {tuple(line.split("\t")) for line in procedures.splitlines() if line}
expected = {("100000", "3"),  # GETPORT
            ("395183", "10"), ("395183", "11"), ("395183", "12"), ("395183", "13"), ("395183", "14"),
            ("395183", "15"), ("395183", "16"), ("395183", "17"), ("395183", "18"), ("395183", "19"),
            ("395183", "20"), ("395183", "23"), ("395183", "25"), ("395183", "26"),
            ("395185", "30")}  # device_intr_srq on the interrupt channel
missing = expected - seen
if missing:
    failures.append(f"procedures not decoded: {sorted(missing)}; seen {sorted(seen)}")
core = tshark("-Y", "vxi11_core")
if "DEVICE_WRITE" not in core.upper() and "DEVICE WRITE" not in core.upper():
    failures.append("no VXI-11 core call decoded:\n" + core[:2000])

shutil.rmtree(work, ignore_errors=True)
if failures:
    print("\n".join(failures))
    sys.exit(1)
print(f"tshark decoded {len(seen)} kinds of call, no malformed packet")
