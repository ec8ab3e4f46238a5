#!/usr/bin/python3
"""The simulator's VXI-11 server against clients we did not write: lxi-tools and PyVISA with
its pure-Python backend. Usage: vxi11_peers.py SIMULATOR. Exits 77 (skipped) with one line
when neither client is installed."""

import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from vxi11_peer_checks import run_vxi11_peer_checks  # noqa: E402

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
    rm = run_vxi11_peer_checks(address, check, lxi, pyvisa)
    if rm is not None:
        rm.close()
except Exception as error:  # a client's exception is a failed check, not a crash of the script
    failures.append(f"exception: {error!r}")
finally:
    proc.terminate()
    proc.wait(timeout=10)

for failure in failures:
    print("FAILED", failure)
print(f"{passed} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
