"""``python -m zx4127 idn|read|errors``: the command-line tool's most used commands in Python.

Exit status: 0 done, 1 the driver or instrument failed (one line on stderr), 2 a usage error,
130 a reading run stopped by Ctrl-C.
"""

from __future__ import annotations

import argparse
import math
import signal
import sys
import threading
import time
from typing import Callable, Dict, List, Optional, Sequence

from . import Dmm, DriverError, Function, LibraryNotFoundError

EXIT_OK, EXIT_FAILURE, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130

FUNCTION_NAMES = {
    "dcv": Function.DC_VOLTS,
    "acv": Function.AC_VOLTS,
    "dci": Function.DC_CURRENT,
    "aci": Function.AC_CURRENT,
    "res": Function.TWO_WIRE_RES,
    "fres": Function.FOUR_WIRE_RES,
    "freq": Function.FREQ,
    "per": Function.PERIOD,
    "temp": Function.TEMPERATURE,
    "cont": Function.CONTINUITY,
    "diode": Function.DIODE,
    "cap": Function.CAPACITANCE,
}


def _function(text: str) -> int:
    name = text.strip().lower()
    if name in FUNCTION_NAMES:
        return int(FUNCTION_NAMES[name])
    try:
        return int(name, 0)
    except ValueError:
        raise argparse.ArgumentTypeError(
            "unknown function %r (%s, or a numeric code)" % (text, " ".join(FUNCTION_NAMES))
        ) from None


def _range(text: str) -> Optional[float]:
    if text.strip().lower() == "auto":
        return None
    try:
        return float(text)
    except ValueError:
        raise argparse.ArgumentTypeError('takes "auto" or a number, not %r' % text) from None


def _positive(text: str) -> int:
    value = int(text)
    if value <= 0:
        raise argparse.ArgumentTypeError("must be positive")
    return value


def _non_negative_int(text: str) -> int:
    value = int(text)
    if value < 0:
        raise argparse.ArgumentTypeError("must not be negative")
    return value


def _non_negative(text: str) -> float:
    value = float(text)
    if not value >= 0:
        raise argparse.ArgumentTypeError("must not be negative")
    return value


def _parser() -> argparse.ArgumentParser:
    session = argparse.ArgumentParser(add_help=False)
    session.add_argument("-r", "--resource", default=argparse.SUPPRESS,
                         help="logical name, driver session or VISA resource (default: SampleDMM)")
    session.add_argument("-o", "--options", default=argparse.SUPPRESS,
                         help='driver option string, e.g. "Cache=0, DriverSetup=Model:ZX4127E"')
    session.add_argument("--simulate", action="store_true", default=argparse.SUPPRESS,
                         help='simulate the instrument (adds "Simulate=1" to the options)')
    parser = argparse.ArgumentParser(prog="python -m zx4127", parents=[session],
                                     description="ZX4127 bench multimeter through its IVI-C driver.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    commands.add_parser("idn", parents=[session], help="identity of the instrument and the driver")
    read = commands.add_parser("read", parents=[session], help="configure a measurement and take readings")
    read.add_argument("function", type=_function, help=" ".join(FUNCTION_NAMES) + ", or a numeric code")
    read.add_argument("--range", type=_range, default=None, help='range, or "auto" (default)')
    read.add_argument("--resolution", type=float, default=0.0, help="absolute resolution (0: the default)")
    read.add_argument("-n", "--count", type=_positive, default=1, help="number of readings")
    read.add_argument("--interval", type=_non_negative, default=0.0, help="seconds from one reading to the next")
    read.add_argument("--timeout", type=_non_negative_int, default=0, help="time-out of one reading in ms (0: 60000)")
    commands.add_parser("errors", parents=[session], help="the instrument's error queue until empty")
    return parser


def _idn(dmm: Dmm, _args: argparse.Namespace) -> int:
    who = dmm.identity()
    print("Manufacturer:    %s" % who.manufacturer)
    print("Model:           %s" % who.model)
    print("Serial number:   %s" % who.serial_number)
    print("Firmware:        %s" % who.firmware_revision)
    print("Driver revision: %s" % who.driver_revision)
    print("Resource:        %s%s" % (who.resource, " (simulated)" if who.simulated else ""))
    return EXIT_OK


def _read(dmm: Dmm, args: argparse.Namespace) -> int:
    dmm.configure(args.function, range=args.range, resolution=args.resolution)
    readings: List[float] = []
    # Ctrl-C stops the run between readings, so no line is cut and the summary always comes.
    stop = threading.Event()
    try:
        previous = signal.signal(signal.SIGINT, lambda *_: stop.set())
    except ValueError:  # not the main thread: no handler of ours
        previous = None
    try:
        start = time.monotonic()
        for i in range(args.count):
            # Readings keep to a schedule from the start, so slow reads do not drift.
            if i > 0 and stop.wait(max(0.0, start + i * args.interval - time.monotonic())):
                break
            if stop.is_set():
                break
            readings.append(dmm.read(timeout_ms=args.timeout))
            sys.stdout.write("%.10g\n" % readings[-1])
            sys.stdout.flush()
    finally:
        if previous is not None:
            signal.signal(signal.SIGINT, previous)
        _summary(readings)
    return EXIT_INTERRUPTED if stop.is_set() else EXIT_OK


def _summary(readings: Sequence[float]) -> None:
    if not readings:
        print("summary: count=0")
        return
    mean = math.fsum(readings) / len(readings)
    deviation = 0.0
    if len(readings) > 1:
        deviation = math.sqrt(math.fsum((x - mean) ** 2 for x in readings) / (len(readings) - 1))
    print("summary: count=%d min=%.10g max=%.10g mean=%.10g stddev=%.6g"
          % (len(readings), min(readings), max(readings), mean, deviation), flush=True)


def _errors(dmm: Dmm, _args: argparse.Namespace) -> int:
    entries = dmm.errors()
    for entry in entries:
        print('%d,"%s"' % (entry.code, entry.message))
    if not entries:
        print("No errors")
    return EXIT_OK


COMMANDS: Dict[str, Callable[[Dmm, argparse.Namespace], int]] = {"idn": _idn, "read": _read, "errors": _errors}


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs one command; returns the exit status."""
    args = _parser().parse_args(argv)
    resource = getattr(args, "resource", "SampleDMM")
    options = getattr(args, "options", "")
    if getattr(args, "simulate", False):
        options = "Simulate=1, " + options if options else "Simulate=1"
    command: Callable[[Dmm, argparse.Namespace], int] = COMMANDS[args.command]
    try:
        dmm = Dmm(resource, id_query=True, reset=False, options=options)
    except LibraryNotFoundError as error:
        print("zx4127: %s" % error, file=sys.stderr)
        return EXIT_FAILURE
    except DriverError as error:
        print('zx4127: cannot open "%s": %s' % (resource, error), file=sys.stderr)
        return EXIT_FAILURE
    try:
        with dmm:
            return command(dmm, args)
    except DriverError as error:
        print("zx4127: %s: %s" % (args.command, error), file=sys.stderr)
        return EXIT_FAILURE


if __name__ == "__main__":
    sys.exit(main())
