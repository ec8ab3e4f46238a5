"""Network namespaces for a test script: the script re-run in a namespace of its own
(`unshare -n`), and a second namespace joined to it by a veth pair. Nothing leaves them."""

import os
import shutil
import subprocess
import sys
import time


def reenter_in_namespace(script, args, timeout=90):
    """Re-runs `script` with `args` in a network namespace of its own and exits with its
    status, unless this process already is that run; exits 77 (skipped) with one line where
    namespaces cannot be made."""
    if os.environ.get("ZX_IN_NETNS") == "1":
        return
    unshare = shutil.which("unshare")
    probe = subprocess.run([unshare or "unshare", "-n", "true"], capture_output=True) if unshare else None
    if probe is None or probe.returncode != 0 or not shutil.which("ip") or not shutil.which("nsenter"):
        print("SKIPPED: cannot make network namespaces here (needs root, unshare, nsenter and ip)")
        sys.exit(77)
    env = dict(os.environ, ZX_IN_NETNS="1")
    sys.exit(subprocess.run([unshare, "-n", sys.executable, script] + list(args), env=env,
                            timeout=timeout).returncode)


def run(*command):
    subprocess.run(command, check=True, capture_output=True)


def join_peer_namespace(children, here, there, here_address, there_address):
    """Brings this namespace's loopback up and makes a second namespace (its holder process
    appended to `children`) joined by the veth pair `here`/`there`, with a /24 address on
    each end. Returns the command prefix that runs a program in the second namespace; exits
    77 (skipped) with one line where a veth pair cannot be made."""
    run("ip", "link", "set", "lo", "up")
    other = subprocess.Popen(["unshare", "-n", "sleep", "80"])
    children.append(other)
    inside = ["nsenter", "-t", str(other.pid), "-n"]
    for _ in range(100):  # until the child has its namespace
        if os.readlink("/proc/%d/ns/net" % other.pid) != os.readlink("/proc/self/ns/net"):
            break
        time.sleep(0.01)
    try:
        run("ip", "link", "add", here, "type", "veth", "peer", "name", there)
        run("ip", "link", "set", there, "netns", str(other.pid))
    except subprocess.CalledProcessError:
        print("SKIPPED: cannot make a veth pair here")
        sys.exit(77)
    run("ip", "addr", "add", here_address + "/24", "dev", here)
    run("ip", "link", "set", here, "up")
    run(*inside, "ip", "addr", "add", there_address + "/24", "dev", there)
    run(*inside, "ip", "link", "set", there, "up")
    run(*inside, "ip", "link", "set", "lo", "up")
    return inside
