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

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vxi11_peer_checks import run_vxi11_peer_checks  # noqa: E402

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

    rm = run_vxi11_peer_checks(address, check, lxi, pyvisa, f"{behind}: ")
    if rm is not None:
        try:
            hislip = rm.open_resource(f"TCPIP::{address}::hislip0::INSTR")
        except Exception as error:  # pyvisa-py before 0.6 has no HiSLIP
            print(f"{behind}: pyvisa-py without HiSLIP ({error!r}): its HiSLIP check skipped")
        else:
            hislip.timeout = 5000
            check("pyvisa HiSLIP *IDN?", hislip.query("*IDN?").strip() == "Vantorix,ZX4127,SN000123,1.2.0")
            hislip.close()
        rm.close()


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
