#!/usr/bin/env python3
"""measure_dc.py - takes ten DC voltage readings from a simulated ZX4127 and reports the
session's settings and the instrument's error queue, through the Python package zx4127.

Replace "ZX4127-SIM" and "Simulate=1" by a VISA resource such as
"TCPIP::192.0.2.7::5025::SOCKET" and "" to talk to an instrument.
Exits with 0 when every call succeeded, 1 otherwise.
"""

import sys

import zx4127


def main() -> int:
    try:
        with zx4127.Dmm("ZX4127-SIM", id_query=True, reset=False, options="Simulate=1") as dmm:
            print("opened simulated session %d" % dmm.vi)
            dmm.configure(zx4127.Function.DC_VOLTS, range=10.0, resolution=0.001)
            print("configured DC volts, range 10 V, resolution 0.001 V")
            for i in range(1, 11):
                print("reading %2d: %.6f V" % (i, dmm.read(timeout_ms=5000)))
            print("function %s, range %g" % (dmm.function.name, dmm.range))
            print("instrument model: %s" % dmm.instrument_model)
            print("driver: %s" % dmm.specific_driver_description)
            code, message = dmm.error_query()
            print('error queue: %d "%s"' % (code, message))
        print("closed the session")
    except zx4127.DriverError as error:
        print("failed: %s" % error, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
