#!/usr/bin/python3
"""zx4127-gateway in front of the simulator, against clients we did not write: lxi-tools and
PyVISA with its pure-Python backend, over VXI-11 (and HiSLIP where pyvisa-py has it). The
same checks run with each instrument behind: the simulator's raw socket, its pty (a serial
line) and its USB device on the emulated bus. Usage: gateway_peers.py GATEWAY SIMULATOR.
Exits 77 (skipped) with one line when neither client is installed."""

import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

GATEWAY, SIM = sys.argv[1], sys.argv[2]
failures = []
passed = 0


def check_(name, condition, detail=""):
    global passed
    if condition:
        passed += 1
    else:
        failures.append(f"{name}: {detail}")


def read_ready(proc):
    """The start-up lines ("KEY value") up to READY; None when the process ends first."""
    announced = {}
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        line = proc.stdout.readline()
        if not line:
            return None
        key, _, value = line.strip().partition(" ")
        announced[key] = value
        if key == "READY":
            return announced
    return None


def start_simulator(behind, directory):
    """The simulator as the instrument behind, and the VISA resource that names it."""
    options = {"socket": ["--port", "0"], "pty": ["--pty"],
               "usb": ["--usbtmc", os.path.join(directory, "usb.sock")]}[behind]
    sim = subprocess.Popen([SIM] + options, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    announced = read_ready(sim) or {}
    resource = {"socket": f"TCPIP::127.0.0.1::{announced.get('PORT')}::SOCKET",
                "pty": f"ASRL{announced.get('PTY')}::INSTR", "usb": announced.get("USB")}[behind]
    return sim, resource, announced


def start_gateway(behind, directory):
    """The gateway in front of the simulator; port 111 is per address, so each run takes a
    loopback address of its own, retrying."""
    sim, resource, announced = start_simulator(behind, directory)
    env = dict(os.environ)
    if behind == "usb":
        env["ZXVISA_USB_EMULATOR"] = announced.get("USBTMC", "")  # the simulator's bus
    for _ in range(20):
        address = f"127.0.0.{random.randint(2, 251)}"
        proc = subprocess.Popen([GATEWAY, "--resource", resource, "--listen", address, "--hislip", "4880",
                                 "--vxi11"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True, env=env)
        if read_ready(proc) is not None:
            return sim, proc, address
        proc.kill()
        proc.wait()
    sim.kill()
    sim.wait()
    return None, None, None


try:
    import pyvisa
except ImportError:
    pyvisa = None
lxi = shutil.which("lxi")
if pyvisa is None and lxi is None:
    print("SKIPPED: neither lxi-tools nor PyVISA is installed (apt-get install lxi-tools python3-pyvisa-py)")
    sys.exit(77)


def run_checks(behind, address):
    """Every check of one row, its names prefixed with what is behind the gateway."""
    def check(name, condition, detail=""):
        return check_(f"{behind}: {name}", condition, detail)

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
        print(f"{behind}: lxi-tools not installed: its checks skipped")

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
        try:
            hislip = rm.open_resource(f"TCPIP::{address}::hislip0::INSTR")
        except Exception as error:  # pyvisa-py before 0.6 has no HiSLIP
            print(f"{behind}: pyvisa-py without HiSLIP ({error!r}): its HiSLIP check skipped")
        else:
            hislip.timeout = 5000
            check("pyvisa HiSLIP *IDN?", hislip.query("*IDN?").strip() == "Vantorix,ZX4127,SN000123,1.2.0")
            hislip.close()
        rm.close()
    else:
        print(f"{behind}: PyVISA not installed: its checks skipped")


for behind in ("socket", "pty", "usb"):
    with tempfile.TemporaryDirectory(prefix="zx4127-gateway-peers") as directory:
        sim, proc, address = start_gateway(behind, directory)
        if proc is None:
            failures.append(f"{behind}: the simulator or the gateway did not start")
            continue
        try:
            run_checks(behind, address)
        except Exception as error:  # a client's exception is a failed check, not a crash of the script
            failures.append(f"{behind}: exception: {error!r}")
        finally:
            for child in (proc, sim):
                child.terminate()
                child.wait(timeout=10)

for failure in failures:
    print("FAILED", failure)
print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
