#!/usr/bin/python3
"""zx4127 list --idn in a network namespace of its own (unshare -n: only loopback exists, so
whatever discovery the search does stays there): each instrument of the resource list answers
with its identity beside its alias, a muted one gives way at the time-out while the others
are asked in parallel.
Usage: list_idn_netns.py ZX4127 SIMULATOR. Exits 77 (skipped) with one line without the rights."""

import os
import shutil
import subprocess
import sys
import tempfile
import time

TOOL, SIM = sys.argv[1], sys.argv[2]

if os.environ.get("ZX_IN_NETNS") != "1":
    unshare = shutil.which("unshare")
    probe = subprocess.run([unshare or "unshare", "-n", "true"], capture_output=True) if unshare else None
    if probe is None or probe.returncode != 0 or shutil.which("ip") is None:
        print("SKIPPED: cannot make a network namespace here (needs root, unshare and ip)")
        sys.exit(77)
    env = dict(os.environ, ZX_IN_NETNS="1")
    sys.exit(subprocess.run([unshare, "-n", sys.executable, __file__, TOOL, SIM], env=env, timeout=60).returncode)

subprocess.run(["ip", "link", "set", "lo", "up"], check=True)


def start(*args):
    sim = subprocess.Popen([SIM, "--port", "0", "--bind", "127.0.0.1", *args], stdout=subprocess.PIPE, text=True)
    port = None
    for line in sim.stdout:
        if line.startswith("PORT "):
            port = int(line.split()[1])
        if line.startswith("READY"):
            break
    return sim, "TCPIP0::127.0.0.1::%d::SOCKET" % port


sims = []
failures = []
try:
    answering, answering_name = start("--serial", "SNLISTA")
    sims.append(answering)
    muted, muted_name = start("--mute")
    sims.append(muted)
    with tempfile.NamedTemporaryFile("w", suffix=".rsrc", delete=False) as listing:
        listing.write("bench = %s\nsilent = %s\n" % (answering_name, muted_name))
    env = dict(os.environ, ZX4127_VISA_RESOURCES=listing.name)
    env.pop("ZX4127_VISA_BROADCAST_MS", None)  # the search's own broadcast stays in the namespace
    began = time.monotonic()
    result = subprocess.run([TOOL, "list", "TCPIP?*", "--idn", "--timeout", "500"], env=env, capture_output=True,
                            text=True, timeout=30)
    took = time.monotonic() - began
    os.unlink(listing.name)
    rows = {line.split("\t")[0]: line.split("\t")[1:] for line in result.stdout.splitlines()}
    if result.returncode != 0:
        failures.append("exit %d: %s" % (result.returncode, result.stderr))
    if rows.get(answering_name) != ["bench", "Vantorix,ZX4127,SNLISTA,1.2.0"]:
        failures.append("answering instrument: %r in %r" % (rows.get(answering_name), result.stdout))
    silent = rows.get(muted_name)
    if not silent or silent[0] != "silent" or not silent[1].startswith("no identity"):
        failures.append("muted instrument: %r in %r" % (silent, result.stdout))
    if took > 10:  # one time-out of 500 ms for all, not one per instrument or the driver's 60 s
        failures.append("took %.1f s" % took)
finally:
    for sim in sims:
        sim.terminate()
        sim.wait(timeout=10)

for failure in failures:
    print("FAIL:", failure)
print("list --idn: %s" % ("failed" if failures else "passed"))
sys.exit(1 if failures else 0)
