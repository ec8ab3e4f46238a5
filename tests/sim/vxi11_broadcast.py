#!/usr/bin/python3
"""A broadcast GETPORT reaches the simulator's portmapper although it is bound to one
loopback address, and is answered from that address. Runs in a network namespace of its own
(unshare -n), where only the loopback device exists and broadcasts stay on it.
Usage: vxi11_broadcast.py SIMULATOR. Exits 77 (skipped) with one line without the rights."""

import os
import shutil
import socket
import struct
import subprocess
import sys

SIM = sys.argv[1]

if os.environ.get("ZX_IN_NETNS") != "1":
    unshare = shutil.which("unshare")
    probe = subprocess.run([unshare or "unshare", "-n", "true"], capture_output=True) if unshare else None
    if probe is None or probe.returncode != 0 or shutil.which("ip") is None:
        print("SKIPPED: cannot make a network namespace here (needs root, unshare and ip)")
        sys.exit(77)
    env = dict(os.environ, ZX_IN_NETNS="1")
    sys.exit(subprocess.run([unshare, "-n", sys.executable, __file__, SIM], env=env, timeout=60).returncode)

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
sim = subprocess.Popen([SIM, "--vxi11", "--bind", "127.0.0.5"], stdout=subprocess.PIPE, text=True)
lines = {}
for line in sim.stdout:
    key, _, value = line.strip().partition(" ")
    lines[key] = value
    if key == "READY":
        break
failures = []
try:
    asker = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    asker.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    asker.setsockopt(socket.SOL_SOCKET, socket.SO_BINDTODEVICE, b"lo")
    asker.settimeout(3)
    header = struct.pack(">10I", 42, 0, 2, 100000, 2, 3, 0, 0, 0, 0)
    asker.sendto(header + struct.pack(">4I", 0x0607AF, 1, 6, 0), ("255.255.255.255", int(lines["PORTMAP"])))
    data, sender = asker.recvfrom(128)
    words = struct.unpack(">7I", data[:28])
    if sender[0] != "127.0.0.5":
        failures.append("answered from %s" % sender[0])
    if words[0] != 42 or words[1] != 1 or words[6] != int(lines["VXI11"]):
        failures.append("reply %r, core port %s" % (words, lines["VXI11"]))
    # A program it does not serve gets no answer to a broadcast.
    asker.sendto(header + struct.pack(">4I", 123456, 1, 6, 0), ("255.255.255.255", int(lines["PORTMAP"])))
    asker.settimeout(0.3)
    try:
        asker.recvfrom(128)
        failures.append("answered a broadcast for an unknown program")
    except socket.timeout:
        pass
finally:
    sim.terminate()
    sim.wait(timeout=10)
for failure in failures:
    print("FAILED", failure)
print("%d passed, %d failed" % (max(0, 2 - len(failures)), len(failures)))
sys.exit(1 if failures else 0)
