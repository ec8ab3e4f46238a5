#!/usr/bin/env python3
"""Simulated readings per second through the Python package, to set beside BM_ReadSimulated of
zx4127_bench_reads (the same call from C). Not a test: run it by hand on a quiet machine.

    ZX4127_LIBRARY=<build>/lib PYTHONPATH=python python3 bench/python_reads.py [count]
"""

import ctypes
import sys
import time

import zx4127


def rate(call, count):
    best = 0.0
    for _ in range(3):  # the best of three runs: the least disturbed by other work
        start = time.perf_counter()
        for _ in range(count):
            call()
        best = max(best, count / (time.perf_counter() - start))
    return best


def main():
    count = int(sys.argv[1]) if len(sys.argv) > 1 else 200000
    with zx4127.Dmm("SampleDMM", options="Simulate=1") as dmm:
        cdll, vi, reading = zx4127.load_library(), dmm.vi, ctypes.c_double()
        rows = [
            ("Dmm.read()", dmm.read),
            ("Dmm.fetch()", dmm.fetch),
            ("Dmm.range (property)", lambda: dmm.range),
            ("ZX4127_Read through ctypes alone", lambda: cdll.ZX4127_Read(vi, 0, ctypes.byref(reading))),
        ]
        for name, call in rows:
            print("%-34s %10.0f /s" % (name, rate(call, count)))


if __name__ == "__main__":
    main()
