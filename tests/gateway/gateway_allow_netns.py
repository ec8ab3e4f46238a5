#!/usr/bin/python3
"""zx4127-gateway --allow: a client from an allowed network is served, one from another
address is refused at accept (and the refusal logged), over HiSLIP and over VXI-11 (its
portmapper and core channel). The gateway and the simulator behind
it run in a network namespace of the test's own (unshare -n); the refused client sits in a
second one, joined by a veth pair. Nothing leaves them.
Usage: gateway_allow_netns.py GATEWAY SIMULATOR. Exits 77 (skipped) with one line without the rights."""

import os
import shutil
import socket
import struct
import subprocess
import sys
import time

GATEWAY, SIM = sys.argv[1], sys.argv[2]
SERVER, OTHER = "198.18.0.1", "198.18.0.2"


def hislip_initialize(address, port):
    """The message type answering Initialize, or None when the connection was closed."""
    sock = socket.create_connection((address, port), timeout=10)
    try:
        sock.sendall(struct.pack(">2sBBIQ", b"HS", 0, 0, 0x01005A5A, 7) + b"hislip0")
        header = sock.recv(16)
        return header[2] if len(header) == 16 else None
    except ConnectionError:
        return None
    finally:
        sock.close()


def rpc_null(address, port, program, version):
    """True when the RPC server at the port answers a NULL call (procedure 0)."""
    sock = socket.create_connection((address, port), timeout=10)
    try:
        call = struct.pack(">IIIIIIIIII", 0x5A58, 0, 2, program, version, 0, 0, 0, 0, 0)
        sock.sendall(struct.pack(">I", 0x80000000 | len(call)) + call)
        reply = sock.recv(12)
        return len(reply) == 12 and struct.unpack(">III", reply)[1:] == (0x5A58, 1)
    except (ConnectionError, socket.timeout):
        return False
    finally:
        sock.close()


PORTMAPPER, CORE = (100000, 2), (0x0607AF, 1)


def try_all(hislip, portmap, core):
    """What each server gave this client: the HiSLIP answer's type, the RPC servers' answers."""
    return "%s %s %s" % (hislip_initialize(SERVER, hislip), rpc_null(SERVER, portmap, *PORTMAPPER),
                         rpc_null(SERVER, core, *CORE))


if len(sys.argv) > 6 and sys.argv[3] == "--client":
    print(try_all(*map(int, sys.argv[4:7])), flush=True)
    sys.exit(0)

if os.environ.get("ZX_IN_NETNS") != "1":
    unshare = shutil.which("unshare")
    probe = subprocess.run([unshare or "unshare", "-n", "true"], capture_output=True) if unshare else None
    if probe is None or probe.returncode != 0 or not shutil.which("ip") or not shutil.which("nsenter"):
        print("SKIPPED: cannot make network namespaces here (needs root, unshare, nsenter and ip)")
        sys.exit(77)
    env = dict(os.environ, ZX_IN_NETNS="1")
    sys.exit(subprocess.run([unshare, "-n", sys.executable, __file__, GATEWAY, SIM], env=env, timeout=90).returncode)


def run(*command):
    subprocess.run(command, check=True, capture_output=True)


def start(command):
    child = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    lines = {}
    for line in child.stdout:
        key, _, value = line.strip().partition(" ")
        lines[key] = value
        if key == "READY":
            break
    return child, lines


failures = []
children = []
try:
    run("ip", "link", "set", "lo", "up")
    other = subprocess.Popen(["unshare", "-n", "sleep", "80"])
    children.append(other)
    inside = ["nsenter", "-t", str(other.pid), "-n"]
    for _ in range(100):  # until the child has its namespace
        if os.readlink("/proc/%d/ns/net" % other.pid) != os.readlink("/proc/self/ns/net"):
            break
        time.sleep(0.01)
    try:
        run("ip", "link", "add", "zxg0", "type", "veth", "peer", "name", "zxc0")
        run("ip", "link", "set", "zxc0", "netns", str(other.pid))
    except subprocess.CalledProcessError:
        print("SKIPPED: cannot make a veth pair here")
        sys.exit(77)
    run("ip", "addr", "add", SERVER + "/24", "dev", "zxg0")
    run("ip", "link", "set", "zxg0", "up")
    run(*inside, "ip", "addr", "add", OTHER + "/24", "dev", "zxc0")
    run(*inside, "ip", "link", "set", "zxc0", "up")

    sim, simLines = start([SIM, "--port", "0"])
    children.append(sim)
    gateway, lines = start([GATEWAY, "--resource", "TCPIP::127.0.0.1::%s::SOCKET" % simLines["PORT"],
                            "--listen", SERVER, "--hislip", "0", "--vxi11", "--portmap-port", "0",
                            "--allow", SERVER + "/32"])
    children.append(gateway)
    ports = [lines["HISLIP"], lines["PORTMAP"], lines["VXI11"]]
    served = try_all(*map(int, ports))
    if served != "1 True True":  # InitializeResponse, both RPC servers answered
        failures.append("an allowed client was not served: %r" % served)
    refused = subprocess.run(inside + [sys.executable, __file__, GATEWAY, SIM, "--client"] + ports,
                             capture_output=True, text=True, timeout=30)
    if refused.stdout.strip() != "None False False":
        failures.append("a client of another network was served: %r" % refused.stdout)
    gateway.terminate()
    _, errors = gateway.communicate(timeout=10)
    for what in ("a HiSLIP connection", "a portmapper connection", "a VXI-11 connection"):
        if "refused %s from %s" % (what, OTHER) not in errors:
            failures.append("the refusal of %s was not logged: %r" % (what, errors))
finally:
    for child in reversed(children):
        child.kill()
        child.wait(timeout=10)
for failure in failures:
    print("FAILED", failure)
print("%d passed, %d failed" % (max(0, 5 - len(failures)), len(failures)))
sys.exit(1 if failures else 0)
