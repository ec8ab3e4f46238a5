#!/usr/bin/python3
"""PyVISA with its pure-Python backend (pyvisa-py) timing itself over VXI-11, for the side-by-side
rows of zx4127_bench_lan. Usage: pyvisa_py_vxi11.py ADDRESS COUNT. Prints the seconds COUNT
"*IDN?" queries took, after one untimed query; exits 77 when pyvisa-py is not installed."""

import sys
import time

try:
    import pyvisa
except ImportError:
    sys.exit(77)

address, count = sys.argv[1], int(sys.argv[2])
try:
    rm = pyvisa.ResourceManager("@py")
except (OSError, ValueError):
    sys.exit(77)
inst = rm.open_resource(f"TCPIP::{address}::inst0::INSTR", read_termination="\n", write_termination="\n",
                        timeout=2000)
inst.query("*IDN?")
start = time.perf_counter()
for _ in range(count):
    inst.query("*IDN?")
print(f"{time.perf_counter() - start:.9f}")
inst.close()
rm.close()
