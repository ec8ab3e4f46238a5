#!/usr/bin/python3
"""A HiSLIP client holds the simulator's exclusive lock, then its network vanishes (the link
of its veth end is taken down): the simulator's TCP keepalive declares the connection dead
and releases the lock, so another client gets it. The simulator and the second client run
in a network namespace of the test's own (unshare -n), the holder in a second one joined by
a veth pair; nothing leaves them.
Usage: sim_dead_peer_netns.py SIMULATOR. Exits 77 (skipped) with one line without the rights."""

import os
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from netns_pair import join_peer_namespace, reenter_in_namespace, run  # noqa: E402

SIM = sys.argv[1]
SERVER, HOLDER = "198.18.0.1", "198.18.0.2"


def send(sock, kind, control=0, parameter=0, payload=b""):
    sock.sendall(struct.pack(">2sBBIQ", b"HS", kind, control, parameter, len(payload)) + payload)


def receive(sock):
    header = b""
    while len(header) < 16:
        chunk = sock.recv(16 - len(header))
        if not chunk:
            raise ConnectionError("closed")
        header += chunk
    _, kind, control, parameter, length = struct.unpack(">2sBBIQ", header)
    payload = b""
    while len(payload) < length:
        payload += sock.recv(length - len(payload))
    return kind, control, parameter


def open_session(address, port):
    sync = socket.create_connection((address, port), timeout=10)
    send(sync, 0, 0, 0x01005A5A, b"hislip0")  # Initialize
    session = receive(sync)[2] & 0xFFFF
    asynchronous = socket.create_connection((address, port), timeout=10)
    send(asynchronous, 17, 0, session)  # AsyncInitialize
    receive(asynchronous)
    return sync, asynchronous


def lock(asynchronous, timeout_ms):
    send(asynchronous, 4, 1, timeout_ms)  # AsyncLock request, exclusive
    return receive(asynchronous)[1]  # 1: granted


if len(sys.argv) > 3 and sys.argv[2] == "--holder":
    sync, asynchronous = open_session(SERVER, int(sys.argv[3]))
    print("LOCKED" if lock(asynchronous, 0) == 1 else "REFUSED", flush=True)
    time.sleep(60)
    sys.exit(0)

reenter_in_namespace(__file__, [SIM])


failures = []
children = []
try:
    inside = join_peer_namespace(children, "zxs0", "zxh0", SERVER, HOLDER)

    # Keepalive: first probe after 1 s idle, one a second, dead after 2 unanswered.
    sim = subprocess.Popen([SIM, "--hislip", "0", "--bind", SERVER, "--keepalive", "1,1,2"],
                           stdout=subprocess.PIPE, text=True)
    children.append(sim)
    lines = {}
    for line in sim.stdout:
        key, _, value = line.strip().partition(" ")
        lines[key] = value
        if key == "READY":
            break
    port = int(lines["HISLIP"])
    holder = subprocess.Popen(inside + [sys.executable, __file__, SIM, "--holder", str(port)],
                              stdout=subprocess.PIPE, text=True)
    children.append(holder)
    if holder.stdout.readline().strip() != "LOCKED":
        failures.append("the holder did not get the lock")
    sync, asynchronous = open_session(SERVER, port)
    if lock(asynchronous, 0) != 0:
        failures.append("the lock was not held")
    time.sleep(2.5)  # the holder's kernel answers probes while its link is up
    if lock(asynchronous, 0) != 0:
        failures.append("a live holder lost its lock")
    run(*inside, "ip", "link", "set", "zxh0", "down")
    # Dead after about 1 + 2 x 1 s; the request waits up to 20 s for the lock to go.
    started = time.monotonic()
    asynchronous.settimeout(30)
    if lock(asynchronous, 20000) != 1:
        failures.append("the dead holder's lock was never released")
    else:
        print("lock released %.1f s after the holder's link went down" % (time.monotonic() - started))
finally:
    for child in reversed(children):
        child.kill()
        child.wait(timeout=10)
for failure in failures:
    print("FAILED", failure)
print("%d passed, %d failed" % (max(0, 3 - len(failures)), len(failures)))
sys.exit(1 if failures else 0)
