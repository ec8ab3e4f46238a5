#!/usr/bin/python3
"""The simulator's VXI-11 server against clients we did not write: lxi-tools and PyVISA with
its pure-Python backend. Usage: vxi11_peers.py SIMULATOR. Exits 77 (skipped) with one line
when neither client is installed."""

import random
import shutil
import subprocess
import sys
import time

SIM = sys.argv[1]
failures = []
passed = 0


def check(name, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(f"{name}: {detail}")


def start_simulator():
    """Port 111 is per address: each run takes a loopback address of its own, retrying."""
    for _ in range(20):
        address = f"127.0.0.{random.randint(2, 251)}"
        proc = subprocess.Popen([SIM, "--vxi11", "--bind", address], stdout=subprocess.PIPE,
                                stderr=subprocess.DEVNULL, text=True)
        lines = []
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            line = proc.stdout.readline()
            if not line:
                break
            lines.append(line.strip())
            if line.strip() == "READY":
                return proc, address
        proc.kill()
        proc.wait()
    return None, None


try:
    import pyvisa
except ImportError:
    pyvisa = None
lxi = shutil.which("lxi")
if pyvisa is None and lxi is None:
    print("SKIPPED: neither lxi-tools nor PyVISA is installed (apt-get install lxi-tools python3-pyvisa-py)")
    sys.exit(77)

proc, address = start_simulator()
if proc is None:
    print("no loopback address with a free port 111 (needs root)")
    sys.exit(1)
try:
    if lxi is not None:
        for query, want in (("*IDN?", "Vantorix,ZX4127,SN000123,1.2.0"), ("READ?", None)):
            out = subprocess.run([lxi, "scpi", "-a", address, "-t", "5", query], capture_output=True, text=True,
                                 timeout=30)
            text = out.stdout.strip()
            if want is not None:
                check(f"lxi {query}", out.returncode == 0 and text == want, repr(out.stdout + out.stderr))
            else:
                check(f"lxi {query}", out.returncode == 0 and text.startswith(("+", "-")) and "E" in text,
                      repr(out.stdout + out.stderr))
    else:
        print("lxi-tools not installed: its checks skipped")

    if pyvisa is not None:
        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource(f"TCPIP::{address}::INSTR")
        inst.timeout = 5000
        check("pyvisa *IDN?", inst.query("*IDN?").strip() == "Vantorix,ZX4127,SN000123,1.2.0")
        inst.write("SIM:LONG 100000")
        reply = inst.query("READ?")
        check("pyvisa 100 kB reply", len(reply) > 100000 and reply.endswith("\n") and reply.count(",") > 6000,
              len(reply))
        inst.write("SIM:CLEar")
        inst.write("*ESE 1;*SRE 32;*OPC")
        check("pyvisa read_stb", inst.read_stb() == 0x60, inst.read_stb())
        inst.write("*CLS")
        inst.write("*IDN?")
        inst.clear()  # the unread reply goes with the device clear
        check("pyvisa clear", inst.query("*OPC?").strip() == "1")
        inst.write("TRIG:SOUR BUS;:INIT")
        inst.assert_trigger()
        check("pyvisa assert_trigger", inst.query("FETC?").strip().startswith(("+", "-")))
        other = rm.open_resource(f"TCPIP::{address}::INSTR")
        other.timeout = 300
        inst.lock_excl()
        try:
            other.query("*OPC?")
            check("pyvisa lock_excl keeps others out", False, "another link was served")
        except pyvisa.errors.VisaIOError:
            check("pyvisa lock_excl keeps others out", True)
        inst.unlock()
        other.timeout = 5000
        check("pyvisa unlock", other.query("*OPC?").strip() == "1")
        check("pyvisa error queue", inst.query("SYST:ERR?").strip() == '+0,"No error"')
        other.close()
        inst.close()
        rm.close()
    else:
        print("PyVISA not installed: its checks skipped")
except Exception as error:  # a client's exception is a failed check, not a crash of the script
    failures.append(f"exception: {error!r}")
finally:
    proc.terminate()
    proc.wait(timeout=10)

for failure in failures:
    print("FAILED", failure)
print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
