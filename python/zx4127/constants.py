"""The driver's attribute ids, value constants and status codes.

This module is the one place where the Python package states a number of the C header
``ZX4127.h``; a test compares every member with the header's ``#define`` lines, so a
change there fails the tests until it is made here too. Names are the header's without
its prefix (``ZX4127_ATTR_RANGE`` is ``Attribute.RANGE``); status codes keep the header's
full names (``Status.VI_ERROR_TMO``).
"""

from __future__ import annotations

import enum
from typing import Dict, NamedTuple, Optional, Tuple, Type


class Function(enum.IntEnum):
    """Measurement functions (``ZX4127_VAL_<name>``; 2/4-wire resistance spelled out)."""

    DC_VOLTS = 1
    AC_VOLTS = 2
    DC_CURRENT = 3
    AC_CURRENT = 4
    TWO_WIRE_RES = 5  # ZX4127_VAL_2_WIRE_RES
    FOUR_WIRE_RES = 6  # ZX4127_VAL_4_WIRE_RES
    FREQ = 7
    PERIOD = 8
    TEMPERATURE = 9
    CONTINUITY = 12
    DIODE = 13
    CAPACITANCE = 14


class TriggerSource(enum.IntEnum):
    """Trigger sources (``ZX4127_VAL_IMMEDIATE``, ``_EXTERNAL``, ``_SOFTWARE_TRIG``)."""

    IMMEDIATE = 1
    EXTERNAL = 2
    SOFTWARE = 3  # ZX4127_VAL_SOFTWARE_TRIG


class TriggerSlope(enum.IntEnum):
    """Trigger slopes (``ZX4127_VAL_POSITIVE``, ``ZX4127_VAL_NEGATIVE``)."""

    POSITIVE = 0
    NEGATIVE = 1


class EventType(enum.IntEnum):
    """Event types of ``ZX4127_SystemRegisterEventHandler``."""

    SERVICE_REQUEST = 1  # ZX4127_VAL_EVENT_SERVICE_REQUEST


# Members whose header name is not ZX4127_VAL_<member name>, by class and name: IntEnum members
# of different classes with one value are equal as keys.
VALUE_HEADER_NAMES: Dict[Tuple[str, str], str] = {
    ("Function", "TWO_WIRE_RES"): "ZX4127_VAL_2_WIRE_RES",
    ("Function", "FOUR_WIRE_RES"): "ZX4127_VAL_4_WIRE_RES",
    ("TriggerSource", "SOFTWARE"): "ZX4127_VAL_SOFTWARE_TRIG",
    ("EventType", "SERVICE_REQUEST"): "ZX4127_VAL_EVENT_SERVICE_REQUEST",
}

# The size a string attribute read asks for (ZX4127_STRING_BUFFER_SIZE).
STRING_BUFFER_SIZE = 4096


class Attribute(enum.IntEnum):
    """Attribute ids (``ZX4127_ATTR_<name>``)."""

    RANGE_CHECK = 1050002
    QUERY_INSTRUMENT_STATUS = 1050003
    CACHE = 1050004
    SIMULATE = 1050005
    RECORD_COERCIONS = 1050006
    DRIVER_SETUP = 1050007
    INTERCHANGE_CHECK = 1050021
    SPECIFIC_DRIVER_PREFIX = 1050302
    IO_RESOURCE_DESCRIPTOR = 1050304
    LOGICAL_NAME = 1050305
    SUPPORTED_INSTRUMENT_MODELS = 1050327
    GROUP_CAPABILITIES = 1050401
    INSTRUMENT_FIRMWARE_REVISION = 1050510
    INSTRUMENT_MANUFACTURER = 1050511
    INSTRUMENT_MODEL = 1050512
    SPECIFIC_DRIVER_VENDOR = 1050513
    SPECIFIC_DRIVER_DESCRIPTION = 1050514
    SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION = 1050515
    SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION = 1050516
    SPECIFIC_DRIVER_REVISION = 1050551
    SYSTEM_SERIAL_NUMBER = 1150003
    STATUS_SERVICE_REQUEST_ENABLE_REGISTER = 1150009
    STATUS_STANDARD_EVENT_ENABLE_REGISTER = 1150017
    FREQUENCY_VOLTAGE_RANGE = 1150047
    FUNCTION = 1250001
    RANGE = 1250002
    TRIGGER_SOURCE = 1250004
    TRIGGER_DELAY = 1250005
    RESOLUTION_ABSOLUTE = 1250008
    SAMPLE_COUNT = 1250301
    TRIGGER_COUNT = 1250304
    TRIGGER_SLOPE = 1250334


class AttributeType(enum.Enum):
    """The C type of an attribute's value, which selects the Get/SetAttributeVi<type> pair."""

    BOOLEAN = "ViBoolean"
    INT32 = "ViInt32"
    REAL64 = "ViReal64"
    STRING = "ViString"


class AttributeInfo(NamedTuple):
    """Type, access and (for enumerated ones) the value class of one attribute."""

    type: AttributeType
    writable: bool
    values: Optional[Type[enum.IntEnum]] = None


_B, _I, _R, _S = AttributeType.BOOLEAN, AttributeType.INT32, AttributeType.REAL64, AttributeType.STRING

ATTRIBUTES: Dict[Attribute, AttributeInfo] = {
    Attribute.RANGE_CHECK: AttributeInfo(_B, True),
    Attribute.QUERY_INSTRUMENT_STATUS: AttributeInfo(_B, True),
    Attribute.CACHE: AttributeInfo(_B, True),
    Attribute.SIMULATE: AttributeInfo(_B, True),
    Attribute.RECORD_COERCIONS: AttributeInfo(_B, True),
    Attribute.DRIVER_SETUP: AttributeInfo(_S, False),
    Attribute.INTERCHANGE_CHECK: AttributeInfo(_B, True),
    Attribute.SPECIFIC_DRIVER_PREFIX: AttributeInfo(_S, False),
    Attribute.IO_RESOURCE_DESCRIPTOR: AttributeInfo(_S, False),
    Attribute.LOGICAL_NAME: AttributeInfo(_S, False),
    Attribute.SUPPORTED_INSTRUMENT_MODELS: AttributeInfo(_S, False),
    Attribute.GROUP_CAPABILITIES: AttributeInfo(_S, False),
    Attribute.INSTRUMENT_FIRMWARE_REVISION: AttributeInfo(_S, False),
    Attribute.INSTRUMENT_MANUFACTURER: AttributeInfo(_S, False),
    Attribute.INSTRUMENT_MODEL: AttributeInfo(_S, False),
    Attribute.SPECIFIC_DRIVER_VENDOR: AttributeInfo(_S, False),
    Attribute.SPECIFIC_DRIVER_DESCRIPTION: AttributeInfo(_S, False),
    Attribute.SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION: AttributeInfo(_I, False),
    Attribute.SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION: AttributeInfo(_I, False),
    Attribute.SPECIFIC_DRIVER_REVISION: AttributeInfo(_S, False),
    Attribute.SYSTEM_SERIAL_NUMBER: AttributeInfo(_S, False),
    Attribute.STATUS_SERVICE_REQUEST_ENABLE_REGISTER: AttributeInfo(_I, True),
    Attribute.STATUS_STANDARD_EVENT_ENABLE_REGISTER: AttributeInfo(_I, True),
    Attribute.FREQUENCY_VOLTAGE_RANGE: AttributeInfo(_R, True),
    Attribute.FUNCTION: AttributeInfo(_I, True, Function),
    Attribute.RANGE: AttributeInfo(_R, True),
    Attribute.TRIGGER_SOURCE: AttributeInfo(_I, True, TriggerSource),
    Attribute.TRIGGER_DELAY: AttributeInfo(_R, True),
    Attribute.RESOLUTION_ABSOLUTE: AttributeInfo(_R, True),
    Attribute.SAMPLE_COUNT: AttributeInfo(_I, True),
    Attribute.TRIGGER_COUNT: AttributeInfo(_I, True),
    Attribute.TRIGGER_SLOPE: AttributeInfo(_I, True, TriggerSlope),
}


def _code(u32: int) -> int:
    """A status written as the header writes it (an unsigned 32-bit pattern) as a ViStatus."""
    return u32 - 0x100000000 if u32 >= 0x80000000 else u32


class Status(enum.IntEnum):
    """The error codes the header names, as signed ViStatus values."""

    ZX4127_ERROR_INVALID_VALUE = _code(0xBFFA6001)
    ZX4127_ERROR_UNSUPPORTED_FUNCTION = _code(0xBFFA6002)
    ZX4127_ERROR_IO_TIMEOUT = _code(0xBFFA6003)
    ZX4127_ERROR_INSTRUMENT_ERROR = _code(0xBFFA6004)
    ZX4127_ERROR_NOT_INITIALIZED = _code(0xBFFA6005)
    ZX4127_ERROR_TRIGGER_NOT_SOFTWARE = _code(0xBFFA6006)
    ZX4127_ERROR_INVALID_READING = _code(0xBFFA6007)
    IVI_ERROR_CANNOT_RECOVER = _code(0xBFFA0000)
    IVI_ERROR_INSTRUMENT_STATUS = _code(0xBFFA0001)
    IVI_ERROR_INVALID_ATTRIBUTE = _code(0xBFFA000C)
    IVI_ERROR_IVI_ATTR_NOT_WRITABLE = _code(0xBFFA000D)
    IVI_ERROR_IVI_ATTR_NOT_READABLE = _code(0xBFFA000E)
    IVI_ERROR_INVALID_VALUE = _code(0xBFFA0010)
    IVI_ERROR_VALUE_NOT_SUPPORTED = _code(0xBFFA0013)
    IVI_ERROR_TYPES_DO_NOT_MATCH = _code(0xBFFA0015)
    IVI_ERROR_BAD_OPTION_NAME = _code(0xBFFA004B)
    IVI_ERROR_BAD_OPTION_VALUE = _code(0xBFFA004C)
    IVI_ERROR_OUT_OF_MEMORY = _code(0xBFFA0056)
    IVI_ERROR_NULL_POINTER = _code(0xBFFA0058)
    IVI_ERROR_ID_QUERY_FAILED = _code(0xBFFA005E)
    IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE = _code(0xBFFA0062)
    IVI_ERROR_INVALID_SESSION_HANDLE = _code(0xBFFA1190)
    VI_ERROR_SYSTEM_ERROR = _code(0xBFFF0000)
    VI_ERROR_INV_OBJECT = _code(0xBFFF000E)
    VI_ERROR_RSRC_NFOUND = _code(0xBFFF0011)
    VI_ERROR_INV_RSRC_NAME = _code(0xBFFF0012)
    VI_ERROR_TMO = _code(0xBFFF0015)
    VI_ERROR_NSUP_OPER = _code(0xBFFF0067)
    VI_ERROR_INV_PARAMETER = _code(0xBFFF0078)
    VI_ERROR_CONN_LOST = _code(0xBFFF00A6)


def header_name(member: enum.IntEnum) -> str:
    """The C header's name of a member of Function, TriggerSource, TriggerSlope, EventType or Attribute."""
    if isinstance(member, Attribute):
        return "ZX4127_ATTR_" + member.name
    if isinstance(member, Status):
        return member.name
    return VALUE_HEADER_NAMES.get((type(member).__name__, member.name), "ZX4127_VAL_" + member.name)
