"""Runs PyVISA's own instrument-assisted suite (installed with Debian's python3-pyvisa) against our
VISA library and the neutral instrument of neutral_instrument.py.

    assisted_suite.py <libVISA64.so>

The suite expects its instrument at TCPIP::127.0.0.1::INSTR (VXI-11, so the portmapper on port
111) and TCPIP::127.0.0.1::5025::SOCKET. Both ports are taken inside a network namespace of this
runner's own (`unshare -rn`, loopback brought up), so nothing on the machine is touched or in the
way. Where a mount namespace can be made too, /sys/class/tty is hidden, so that the machine's
serial ports are not listed before the LAN instrument (a UART-less view).

Exit status: 0 when every test passes, except the two tests that depend on which serial ports
the machine lists (SERIAL_DEPENDENT) when the UART-less view could not be made; 77 (skip) with
one line when PyVISA, pytest or namespaces are not available; 1 otherwise.
"""

import os
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SUITE = "pyvisa.testsuite.keysight_assisted_tests"
INSIDE = "ZX4127_ASSISTED_SUITE_INSIDE"
SUITE_TIMEOUT_S = 600

# With a serial port listed first, the shell's resource numbers no longer start at the LAN
# instrument: "list" shows it as ( 1) and "open 0" opens the serial port.
SERIAL_DEPENDENT = {
    "test_shell.py::TestVisaShell::test_list",
    "test_shell.py::TestVisaShell::test_open_by_number",
}

RESOURCE_LIST = """# The resources of PyVISA's assisted suite, and the alias it expects.
tcpip = TCPIP0::127.0.0.1::inst0::INSTR
TCPIP0::127.0.0.1::5025::SOCKET
"""


def skip(why):
    print("SKIP: PyVISA's assisted suite: %s" % why)
    sys.exit(77)


def enter_namespace(library):
    """Re-runs this script in new user, network and (where possible) mount namespaces."""
    try:
        import pytest  # noqa: F401
        import pyvisa.testsuite.keysight_assisted_tests  # noqa: F401
    except ImportError as missing:
        skip("needs python3-pyvisa and python3-pytest (%s)" % missing)
    env = dict(os.environ, **{INSIDE: "1"})
    for flags in (["-rnm"], ["-rn"]):
        probe = subprocess.run(["unshare", *flags, "true"], capture_output=True)
        if probe.returncode == 0:
            command = ["unshare", *flags, sys.executable, os.path.abspath(__file__), library]
            return subprocess.run(command, env=env, timeout=SUITE_TIMEOUT_S + 60).returncode
    skip("cannot make a network namespace (unshare -rn: %s)" % probe.stderr.decode(errors="replace").strip())


def failed_tests(report):
    failed = set()
    for case in ElementTree.parse(report).getroot().iter("testcase"):
        if case.find("failure") is not None or case.find("error") is not None:
            module = case.get("classname", "").split(".")
            # classname is "pyvisa.testsuite.keysight_assisted_tests.test_shell.TestVisaShell"
            name = "%s.py::%s::%s" % (module[-2], module[-1], case.get("name"))
            failed.add(name)
    return failed


def run_inside(library):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    uartless = subprocess.run(["mount", "-t", "tmpfs", "none", "/sys/class/tty"], capture_output=True).returncode == 0
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import neutral_instrument

    servers = neutral_instrument.Servers("127.0.0.1", 111, 5025)
    with tempfile.TemporaryDirectory(prefix="zx4127-assisted-") as work:
        resources = os.path.join(work, "visa-resources")
        with open(resources, "w") as f:
            f.write(RESOURCE_LIST)
        report = os.path.join(work, "report.xml")
        env = dict(
            os.environ,
            PYVISA_KEYSIGHT_VIRTUAL_INSTR="1",
            PYVISA_LIBRARY=library,
            ZX4127_VISA_RESOURCES=resources,
            ZX4127_VISA_BROADCAST_MS="0",
            HOME=work,  # no ~/.pyvisarc of the user's
            PYTHONDONTWRITEBYTECODE="1",
        )
        env.pop(INSIDE, None)
        command = [sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--junitxml", report]
        command += ["-o", "junit_family=xunit1", "--pyargs", SUITE]
        try:
            subprocess.run(command, env=env, cwd=work, timeout=SUITE_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            print("FAIL: the suite did not finish within %d s" % SUITE_TIMEOUT_S)
            return 1
        finally:
            servers.close()
        if not os.path.exists(report):
            print("FAIL: pytest wrote no report")
            return 1
        failed = failed_tests(report)
    allowed = set() if uartless else SERIAL_DEPENDENT
    if not uartless:
        print("note: no mount namespace; the machine's serial ports are listed, so these may fail:")
        for name in sorted(SERIAL_DEPENDENT):
            print("  " + name)
    unexpected = sorted(failed - allowed)
    for name in unexpected:
        print("FAIL: " + name)
    return 1 if unexpected else 0


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    library = os.path.abspath(sys.argv[1])
    if os.environ.get(INSIDE) == "1":
        return run_inside(library)
    return enter_namespace(library)


if __name__ == "__main__":
    sys.exit(main())
