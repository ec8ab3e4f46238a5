"""The checks that clients we did not write (lxi-tools, PyVISA with its pure-Python backend)
make of a VXI-11 instrument that answers as the simulator does: shared by the simulator's own
peer test and the gateway's, which puts the simulator behind a gateway."""

import subprocess

IDENTITY = "Vantorix,ZX4127,SN000123,1.2.0"


def run_vxi11_peer_checks(address, check, lxi, pyvisa, label=""):
    """Runs every check against TCPIP::address::INSTR. `check(name, condition, detail)` records
    each outcome; `lxi` is the lxi program or None, `pyvisa` the module or None; `label` starts
    the lines that say a client is missing. Returns PyVISA's resource manager (to be closed by
    the caller) or None."""
    if lxi is not None:
        for query, want in (("*IDN?", IDENTITY), ("READ?", None)):
            out = subprocess.run([lxi, "scpi", "-a", address, "-t", "5", query], capture_output=True, text=True,
                                 timeout=30)
            text = out.stdout.strip()
            if want is not None:
                check(f"lxi {query}", out.returncode == 0 and text == want, repr(out.stdout + out.stderr))
            else:
                check(f"lxi {query}", out.returncode == 0 and text.startswith(("+", "-")) and "E" in text,
                      repr(out.stdout + out.stderr))
    else:
        print(f"{label}lxi-tools not installed: its checks skipped")

    if pyvisa is None:
        print(f"{label}PyVISA not installed: its checks skipped")
        return None
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(f"TCPIP::{address}::INSTR")
    inst.timeout = 5000
    check("pyvisa *IDN?", inst.query("*IDN?").strip() == IDENTITY)
    inst.write("SIM:LONG 100000")
    reply = inst.query("READ?")
    check("pyvisa 100 kB reply", len(reply) > 100000 and reply.endswith("\n") and reply.count(",") > 6000,
          len(reply))
    inst.write("SIM:CLEar")
    inst.write("*ESE 1;*SRE 32;*OPC")
    check("pyvisa read_stb", inst.read_stb() == 0x60, inst.read_stb())
    inst.write("*CLS")
    inst.write("*IDN?")
    inst.clear()  # the unread reply goes with the device clear
    check("pyvisa clear", inst.query("*OPC?").strip() == "1")
    inst.write("TRIG:SOUR BUS;:INIT")
    inst.assert_trigger()
    check("pyvisa assert_trigger", inst.query("FETC?").strip().startswith(("+", "-")))
    other = rm.open_resource(f"TCPIP::{address}::INSTR")
    other.timeout = 300
    inst.lock_excl()
    try:
        other.query("*OPC?")
        check("pyvisa lock_excl keeps others out", False, "another link was served")
    except pyvisa.errors.VisaIOError:
        check("pyvisa lock_excl keeps others out", True)
    inst.unlock()
    other.timeout = 5000
    check("pyvisa unlock", other.query("*OPC?").strip() == "1")
    check("pyvisa error queue", inst.query("SYST:ERR?").strip() == '+0,"No error"')
    other.close()
    inst.close()
    return rm
