"""The session class ``Dmm`` and the module-level functions that need no session."""

from __future__ import annotations

import ctypes
import enum
import logging
import re
import sys
import threading
import warnings
from types import FrameType
from typing import Any, Callable, Dict, Generic, List, NamedTuple, Optional, Tuple, Type, TypeVar, Union, overload

from . import _library as lib
from .constants import (
    ATTRIBUTES,
    STRING_BUFFER_SIZE,
    Attribute,
    AttributeType,
    EventType,
    Function,
    TriggerSlope,
    TriggerSource,
)
from .errors import DriverError, DriverWarning, InstrumentError, SessionClosedError, error_class, generic_text, set_name_lookup

logger = logging.getLogger("zx4127")

_MESSAGE_SIZE = 256
_DESCRIPTION_SIZE = 1024
_MAX_ERROR_ENTRIES = 100  # an instrument that never reports "no error" must not hang errors()
_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1

Number = Union[int, float]
TypeLike = Union[AttributeType, Type[bool], Type[int], Type[float], Type[str]]


def _text(text: Any, what: str) -> bytes:
    """A str (as UTF-8) or bytes for a C string: a NUL inside would cut it short, unseen."""
    if isinstance(text, str):
        raw = text.encode("utf-8", "surrogateescape")
    elif isinstance(text, bytes):
        raw = text
    else:
        raise TypeError("%s takes a str, not %s" % (what, text.__class__.__name__))
    if b"\0" in raw:
        raise ValueError("%s holds a NUL character, which would end it early: %r" % (what, text))
    return raw


def _data(data: Any) -> bytes:
    """Bytes for a write: bytes-like objects whole, a str as UTF-8; never bytes(int)."""
    if isinstance(data, str):
        return data.encode("utf-8", "surrogateescape")
    if isinstance(data, (bytes, bytearray, memoryview)):
        return bytes(data)
    raise TypeError("write takes bytes, bytearray, memoryview or str, not %s" % data.__class__.__name__)


def _decode(buffer: "ctypes.Array[ctypes.c_char]") -> str:
    return buffer.value.decode("utf-8", "surrogateescape")


def _caller_stacklevel() -> int:
    """The stack level of the first frame outside this package, for warnings."""
    level = 1
    frame: Optional[FrameType] = sys._getframe(1)
    while frame is not None and frame.f_globals.get("__name__", "").split(".")[0] == "zx4127":
        level += 1
        frame = frame.f_back
    return level


def _warn(status: int, function: str) -> None:
    warnings.warn(DriverWarning(status, function), stacklevel=_caller_stacklevel())


def _record(vi: int, cdll: Any = None) -> "ErrorRecord":
    """The error record of vi (VI_NULL: the calling thread's), read in full."""
    cdll = cdll or lib.load_library()
    code = lib.ViStatus(0)
    size = _DESCRIPTION_SIZE
    for _ in range(3):  # the record may grow between calls; a bounded retry is enough
        buffer = ctypes.create_string_buffer(size)
        got = cdll.ZX4127_GetError(vi, ctypes.byref(code), size, buffer)
        if got <= size or got < 0:
            break
        size = got
    if got < 0:
        return ErrorRecord(0, "")
    return ErrorRecord(code.value, buffer.value.decode("utf-8", "replace"))


def error_message(status: int) -> Optional[str]:
    """The text of a status: ``ZX4127_error_message``'s for the driver's own codes, else our VISA
    library's (``viStatusDesc``, without the leading name), else None.

    Looks the text up without a session, so nothing is recorded anywhere.
    """
    return _message(lib.load_library(), _status(status))


def _message(cdll: Any, status: int) -> Optional[str]:
    buffer = ctypes.create_string_buffer(_MESSAGE_SIZE)
    if cdll.ZX4127_error_message(0, status, buffer) >= 0:
        return buffer.value.decode("utf-8", "replace")
    named = _visa_text(cdll, status)
    return named[1] if named else None


def _visa_text(cdll: Any, status: int) -> Optional[Tuple[str, str]]:
    """(name, text) of a status our VISA library knows, from its "VI_ERROR_TMO: text" form."""
    describe = lib.dependency(cdll, "viStatusDesc")
    if describe is None:
        return None
    buffer = ctypes.create_string_buffer(_MESSAGE_SIZE)
    if describe(0, status, buffer) != 0:  # VI_WARN_UNKNOWN_STATUS, or a failure
        return None
    name, colon, text = buffer.value.decode("utf-8", "replace").partition(": ")
    return (name, text.strip()) if colon and name.isidentifier() else None


def _visa_name(status: int) -> Optional[str]:
    # Only once a library is loaded: naming a status must never load one.
    cdll = lib.loaded()
    named = _visa_text(cdll, status) if cdll is not None else None
    return named[0] if named else None


set_name_lookup(_visa_name)


def _error(cdll: Any, status: int, function: str, vi: int) -> DriverError:
    # The record first: looking the text up is done without a session, so it cannot replace it.
    record = _record(vi, cdll)
    message = _message(cdll, status)
    description = record.description if record.code == status and record.description.strip() else ""
    return error_class(status)(status, function, message, description or message or generic_text(status))


def last_open_error() -> "ErrorRecord":
    """The calling thread's VI_NULL error record: why the last failed open on this thread failed."""
    return _record(0)


class ErrorRecord(NamedTuple):
    """An error record of ``ZX4127_GetError``."""

    code: int
    description: str


class ErrorEntry(NamedTuple):
    """One entry of the instrument's error queue; ``message`` without the SCPI quotes."""

    code: int
    message: str


class SelfTestResult(NamedTuple):
    """The self-test's outcome: passed (result code 0) and the instrument's message."""

    passed: bool
    message: str


class Revision(NamedTuple):
    """``ZX4127_revision_query``: the driver's revision and the instrument's firmware revision."""

    driver: str
    firmware: str


class Identity(NamedTuple):
    """Who is at the other end of a session (``Dmm.identity()``)."""

    manufacturer: str
    model: str
    serial_number: str
    firmware_revision: str
    driver_revision: str
    resource: str
    simulated: bool


def _unquote(text: str) -> str:
    if len(text) >= 2 and text[0] == '"' and text[-1] == '"':
        return text[1:-1]
    return text


def _resolve_type(attribute: int, type: Optional[TypeLike], value: Any = None) -> AttributeType:
    if isinstance(type, AttributeType):
        return type
    by_python = {bool: AttributeType.BOOLEAN, int: AttributeType.INT32, float: AttributeType.REAL64,
                 str: AttributeType.STRING}
    if type is not None:
        if type not in by_python:
            raise TypeError("type must be an AttributeType or one of bool, int, float, str, not %r" % (type,))
        return by_python[type]
    try:
        return ATTRIBUTES[Attribute(attribute)].type
    except ValueError:
        pass
    # An id the table does not know: the value's own type says which entry point to use, and
    # the driver answers for the id.
    for python_type in (bool, int, float, str):
        if isinstance(value, python_type):
            return by_python[python_type]
    return AttributeType.INT32


def _int32(value: Any, what: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("%s takes an int, not %s" % (what, value.__class__.__name__))
    if not _INT32_MIN <= value <= _INT32_MAX:
        raise OverflowError("%s: %d does not fit a 32-bit integer" % (what, value))
    return int(value)


def _real64(value: Any, what: str) -> float:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise TypeError("%s takes a number, not %s" % (what, value.__class__.__name__))
    return float(value)


def _status(value: Any) -> int:
    """A ViStatus from a signed value or its unsigned 32-bit pattern (0xBFFF0015)."""
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError("a status is an int, not %s" % value.__class__.__name__)
    if not _INT32_MIN <= value <= 0xFFFFFFFF:
        raise OverflowError("status %d does not fit 32 bits" % value)
    return value - 2**32 if value > _INT32_MAX else int(value)


def _boolean(value: Any, what: str) -> int:
    if isinstance(value, bool) or (isinstance(value, int) and value in (0, 1)):
        return 1 if value else 0
    raise TypeError("%s takes a bool, not %r" % (what, value))


def _attribute_id(attribute: Any) -> int:
    if isinstance(attribute, bool) or not isinstance(attribute, int):
        raise TypeError("an attribute id is an int, not %s" % attribute.__class__.__name__)
    if not 0 <= attribute <= 0xFFFFFFFF:
        raise OverflowError("attribute id %d does not fit a ViAttr" % attribute)
    return int(attribute)


def _range(value: Union[Number, str, None]) -> float:
    """None or "auto" select auto-range (a range <= 0)."""
    if value is None or (isinstance(value, str) and value.strip().lower() == "auto"):
        return 0.0
    return _real64(value, "range")


_DRIVER_SETUP = re.compile(rb"driversetup\s*=", re.IGNORECASE)
_IO_TIMEOUT_KEY = re.compile(rb"(^|[\s,=:])iotimeout\s*[:=]", re.IGNORECASE)
_DRIVER_SETUP_PROPERTY = 10  # IVICONFIG_VAL_DRIVER_SESSION_DRIVER_SETUP


def _store_driver_setup(cdll: Any, name: bytes) -> bytes:
    """The DriverSetup the configuration store holds for a logical or session name, else b""."""
    found = {f: lib.dependency(cdll, f) for f in lib.DEPENDENCY_PROTOTYPES if f.startswith("IviConfig_")}
    if any(f is None for f in found.values()):
        return b""
    functions: Dict[str, Any] = dict(found)
    store = lib.IviConfigHandle(0)
    if functions["IviConfig_Initialize"](ctypes.byref(store)) < 0:
        return b""
    try:
        location = ctypes.create_string_buffer(1024)
        for prop in (5, 3):  # the process default location, else the master location
            if functions["IviConfig_GetConfigStorePropertyViString"](store, prop, 1024, location) >= 0 and location.value:
                break
        if not location.value or functions["IviConfig_Deserialize"](store, location.value) < 0:
            return b""
        session = lib.IviConfigHandle(0)
        if functions["IviConfig_GetDriverSession"](store, name, ctypes.byref(session)) < 0:
            return b""  # a VISA resource: no store entry
        setup = ctypes.create_string_buffer(4096)
        got = functions["IviConfig_GetDriverSessionPropertyViString"](session, _DRIVER_SETUP_PROPERTY, 4096, setup)
        functions["IviConfig_DisposeHandle"](session)
        return setup.value if got == 0 else b""
    finally:
        functions["IviConfig_ClearError"]()
        functions["IviConfig_Close"](store)


def _with_io_timeout(cdll: Any, name: bytes, options: bytes, timeout_ms: int) -> bytes:
    """The options with ``IoTimeout=<ms>`` added to their DriverSetup part, or to the store's
    DriverSetup for the name when the options have none (a DriverSetup part replaces the store's)."""
    key = b"IoTimeout=%d" % timeout_ms
    part = _DRIVER_SETUP.search(options)
    if part is not None:
        setup = options[part.end():]
        if _IO_TIMEOUT_KEY.search(b"," + setup):
            raise ValueError("io_timeout_ms and an IoTimeout key in the options' DriverSetup: give one")
        return options.rstrip() + (b", " if setup.strip() else b"") + key
    setup = _store_driver_setup(cdll, name).strip()
    if _IO_TIMEOUT_KEY.search(b"," + setup):  # the keyword overrides the store's own value
        entries = [e for e in setup.split(b",") if not _IO_TIMEOUT_KEY.search(b"," + e)]
        setup = b",".join(entries).strip()
    merged = setup + b", " + key if setup else key
    return (options.rstrip() + b", " if options.strip() else b"") + b"DriverSetup=" + merged


T = TypeVar("T")  # the type a property reads
S = TypeVar("S")  # the type it takes
E = TypeVar("E", bound=enum.IntEnum)


class _Property(Generic[T, S]):
    """An attribute as a property; checked against the attribute table when the class is made."""

    kind: AttributeType

    def __init__(self, attribute: Attribute) -> None:
        self.attribute = attribute
        info = ATTRIBUTES[attribute]
        if info.type is not self.kind:
            raise TypeError("%s is a %s attribute" % (attribute.name, info.type.value))
        self.writable = info.writable
        self.__doc__ = "ZX4127_ATTR_%s (%s, %s)." % (attribute.name, info.type.value, "RW" if info.writable else "R")

    def __set_name__(self, owner: type, name: str) -> None:
        if name != self.attribute.name.lower():
            raise TypeError("property %s must be named %s" % (name, self.attribute.name.lower()))

    @overload
    def __get__(self, obj: None, owner: Any) -> "_Property[T, S]": ...

    @overload
    def __get__(self, obj: "Dmm", owner: Any) -> T: ...

    def __get__(self, obj: Optional["Dmm"], owner: Any = None) -> Any:
        if obj is None:
            return self
        return self._convert(obj.get_attribute(self.attribute, self.kind))

    def __set__(self, obj: "Dmm", value: S) -> None:
        obj.set_attribute(self.attribute, value, self.kind)  # type: ignore[arg-type]  # checked there

    def _convert(self, value: Any) -> T:
        return value  # type: ignore[no-any-return]


class _Boolean(_Property[bool, bool]):
    kind = AttributeType.BOOLEAN


class _Int32(_Property[int, int]):
    kind = AttributeType.INT32


class _Real64(_Property[float, float]):
    kind = AttributeType.REAL64


class _String(_Property[str, str]):
    kind = AttributeType.STRING


class _Enum(_Property[E, Union[E, int]]):
    """An enumerated ViInt32 attribute: values the class knows come back as its members, others as int."""

    kind = AttributeType.INT32

    def __init__(self, attribute: Attribute) -> None:
        super().__init__(attribute)
        values = ATTRIBUTES[attribute].values
        assert values is not None, attribute
        self.values = values

    def _convert(self, value: Any) -> Any:
        try:
            return self.values(value)
        except ValueError:
            return value


class Dmm:
    """A session to a ZX4127 multimeter, or to a simulated one.

    ``Dmm(resource, id_query=True, reset=False, options="Simulate=1")`` opens the session
    (``ZX4127_InitWithOptions``; with ``options=None``, ``ZX4127_init``). ``resource`` is a
    logical name or driver-session name of the configuration store, or a VISA resource such
    as ``"TCPIP::192.0.2.7::5025::SOCKET"``. A failed open raises DriverError with the reason
    the driver recorded. Use it as a context manager, or call ``close()``; a closed session
    raises SessionClosedError. Negative statuses raise DriverError subclasses, positive ones
    are reported as DriverWarning through ``warnings``.

    Calls on one session are serialised by the driver; sessions may be used from any thread.
    """

    def __init__(
        self,
        resource: str,
        id_query: bool = True,
        reset: bool = False,
        options: Optional[str] = "",
        io_timeout_ms: Optional[int] = None,
    ) -> None:
        self._vi = 0
        self._callbacks: List[Any] = []  # every ctypes callback handed to the driver, kept alive
        self._close_lock = threading.Lock()
        name = _text(resource, "resource")
        query, clear = _boolean(id_query, "id_query"), _boolean(reset, "reset")
        text = None if options is None else _text(options, "options")
        if io_timeout_ms is not None:
            timeout = _int32(io_timeout_ms, "io_timeout_ms")
            if timeout <= 0:
                raise ValueError("io_timeout_ms takes a positive number of milliseconds, not %d" % timeout)
        self._cdll = lib.load_library()
        if io_timeout_ms is not None:
            text = _with_io_timeout(self._cdll, name, text or b"", timeout)
        vi = lib.ViSession(0)
        if text is None:
            function = "ZX4127_init"
            status = self._cdll.ZX4127_init(name, query, clear, ctypes.byref(vi))
        else:
            function = "ZX4127_InitWithOptions"
            status = self._cdll.ZX4127_InitWithOptions(name, query, clear, text, ctypes.byref(vi))
        if status < 0:
            raise _error(self._cdll, status, function, 0)  # the reason is on this thread's VI_NULL record
        self._vi = vi.value
        self.resource = resource
        if status > 0:
            _warn(status, function)

    # ---------------------------------------------------------------- session

    @property
    def vi(self) -> int:
        """The driver's session number (0 once closed), for calls into the C API directly."""
        return self._vi

    @property
    def closed(self) -> bool:
        """True once the session was closed."""
        return self._vi == 0

    def close(self) -> None:
        """Closes the session (``ZX4127_close``); closing a closed session does nothing."""
        with self._close_lock:
            vi, self._vi = self._vi, 0
        if vi != 0:
            self._check(self._cdll.ZX4127_close(vi), "ZX4127_close", vi)

    def __enter__(self) -> "Dmm":
        self._session("__enter__")
        return self

    def __exit__(self, *exc_info: Any) -> None:
        self.close()

    def __del__(self) -> None:
        # A session dropped without close() would hold its number and I/O until the process ends.
        if getattr(self, "_vi", 0):
            try:
                warnings.warn("unclosed zx4127.Dmm session %d" % self._vi, ResourceWarning, stacklevel=2)
                self.close()
            except Exception:  # interpreter shutdown: nothing left to report to
                pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else "session %d" % self._vi
        return "<zx4127.Dmm %r %s>" % (getattr(self, "resource", "?"), state)

    def _session(self, function: str) -> int:
        vi = self._vi
        if vi == 0:
            raise SessionClosedError(function)
        return vi

    def _check(self, status: int, function: str, vi: Optional[int] = None) -> int:
        if status < 0:
            raise _error(self._cdll, status, function, self._vi if vi is None else vi)
        if status > 0:
            _warn(status, function)
        return status

    def _call(self, function: str, *args: Any) -> int:
        vi = self._session(function)
        return self._check(getattr(self._cdll, function)(vi, *args), function, vi)

    def last_error(self) -> ErrorRecord:
        """The session's last error record (``ZX4127_GetError``)."""
        return _record(self._session("ZX4127_GetError"), self._cdll)

    def error_message(self, status: int) -> str:
        """The text of one of the driver's own codes (``ZX4127_error_message`` on this session).

        Any other code raises InvalidValueError and is recorded on the session, as the driver does.
        """
        buffer = ctypes.create_string_buffer(_MESSAGE_SIZE)
        self._call("ZX4127_error_message", _status(status), buffer)
        return buffer.value.decode("utf-8", "replace")

    # ------------------------------------------------------------- attributes

    def get_attribute(self, attribute: int, type: Optional[TypeLike] = None) -> Union[bool, int, float, str]:
        """Reads an attribute by id; ``type`` (AttributeType, or bool/int/float/str) defaults to the table's."""
        kind = _resolve_type(attribute, type)
        attr = _attribute_id(attribute)
        if kind is AttributeType.BOOLEAN:
            boolean = lib.ViBoolean(0)
            self._call("ZX4127_GetAttributeViBoolean", None, attr, ctypes.byref(boolean))
            return boolean.value == 1
        if kind is AttributeType.INT32:
            integer = lib.ViInt32(0)
            self._call("ZX4127_GetAttributeViInt32", None, attr, ctypes.byref(integer))
            return integer.value
        if kind is AttributeType.REAL64:
            real = lib.ViReal64(0.0)
            self._call("ZX4127_GetAttributeViReal64", None, attr, ctypes.byref(real))
            return real.value
        buffer = ctypes.create_string_buffer(STRING_BUFFER_SIZE)
        vi = self._session("ZX4127_GetAttributeViString")
        status = self._cdll.ZX4127_GetAttributeViString(vi, None, attr, STRING_BUFFER_SIZE, buffer)
        # The driver answers 4096 whenever a value filled the buffer; no value is longer than that.
        self._check(0 if status == STRING_BUFFER_SIZE else status, "ZX4127_GetAttributeViString", vi)
        return _decode(buffer)

    def set_attribute(self, attribute: int, value: Union[bool, int, float, str],
                      type: Optional[TypeLike] = None) -> None:
        """Writes an attribute by id; ``type`` defaults to the table's (for unknown ids, the value's)."""
        kind = _resolve_type(attribute, type, value)
        attr = _attribute_id(attribute)
        what = Attribute(attribute).name.lower() if attribute in Attribute._value2member_map_ else str(attribute)
        if kind is AttributeType.BOOLEAN:
            self._call("ZX4127_SetAttributeViBoolean", None, attr, _boolean(value, what))
        elif kind is AttributeType.INT32:
            self._call("ZX4127_SetAttributeViInt32", None, attr, _int32(value, what))
        elif kind is AttributeType.REAL64:
            self._call("ZX4127_SetAttributeViReal64", None, attr, _real64(value, what))
        else:
            self._call("ZX4127_SetAttributeViString", None, attr, _text(value, what))

    # Inherent attributes.
    range_check = _Boolean(Attribute.RANGE_CHECK)
    query_instrument_status = _Boolean(Attribute.QUERY_INSTRUMENT_STATUS)
    cache = _Boolean(Attribute.CACHE)
    simulate = _Boolean(Attribute.SIMULATE)
    record_coercions = _Boolean(Attribute.RECORD_COERCIONS)
    driver_setup = _String(Attribute.DRIVER_SETUP)
    interchange_check = _Boolean(Attribute.INTERCHANGE_CHECK)
    specific_driver_prefix = _String(Attribute.SPECIFIC_DRIVER_PREFIX)
    io_resource_descriptor = _String(Attribute.IO_RESOURCE_DESCRIPTOR)
    logical_name = _String(Attribute.LOGICAL_NAME)
    supported_instrument_models = _String(Attribute.SUPPORTED_INSTRUMENT_MODELS)
    group_capabilities = _String(Attribute.GROUP_CAPABILITIES)
    instrument_firmware_revision = _String(Attribute.INSTRUMENT_FIRMWARE_REVISION)
    instrument_manufacturer = _String(Attribute.INSTRUMENT_MANUFACTURER)
    instrument_model = _String(Attribute.INSTRUMENT_MODEL)
    specific_driver_vendor = _String(Attribute.SPECIFIC_DRIVER_VENDOR)
    specific_driver_description = _String(Attribute.SPECIFIC_DRIVER_DESCRIPTION)
    specific_driver_class_spec_major_version = _Int32(Attribute.SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION)
    specific_driver_class_spec_minor_version = _Int32(Attribute.SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION)
    specific_driver_revision = _String(Attribute.SPECIFIC_DRIVER_REVISION)
    # Instrument-specific attributes.
    system_serial_number = _String(Attribute.SYSTEM_SERIAL_NUMBER)
    status_service_request_enable_register = _Int32(Attribute.STATUS_SERVICE_REQUEST_ENABLE_REGISTER)
    status_standard_event_enable_register = _Int32(Attribute.STATUS_STANDARD_EVENT_ENABLE_REGISTER)
    frequency_voltage_range = _Real64(Attribute.FREQUENCY_VOLTAGE_RANGE)
    # Multimeter attributes.
    function: _Enum[Function] = _Enum(Attribute.FUNCTION)
    range = _Real64(Attribute.RANGE)
    trigger_source: _Enum[TriggerSource] = _Enum(Attribute.TRIGGER_SOURCE)
    trigger_delay = _Real64(Attribute.TRIGGER_DELAY)
    resolution_absolute = _Real64(Attribute.RESOLUTION_ABSOLUTE)
    sample_count = _Int32(Attribute.SAMPLE_COUNT)
    trigger_count = _Int32(Attribute.TRIGGER_COUNT)
    trigger_slope: _Enum[TriggerSlope] = _Enum(Attribute.TRIGGER_SLOPE)

    def revision_query(self) -> Revision:
        """The driver revision and the instrument's firmware revision (``ZX4127_revision_query``)."""
        driver = ctypes.create_string_buffer(_MESSAGE_SIZE)
        firmware = ctypes.create_string_buffer(_MESSAGE_SIZE)
        self._call("ZX4127_revision_query", driver, firmware)
        return Revision(_decode(driver), _decode(firmware))

    def identity(self) -> Identity:
        """Manufacturer, model, serial number, firmware and driver revisions, resource, simulation."""
        revision = self.revision_query()
        return Identity(
            manufacturer=self.instrument_manufacturer,
            model=self.instrument_model,
            serial_number=self.system_serial_number.rstrip("\r\n"),  # as the instrument sent it
            firmware_revision=revision.firmware,
            driver_revision=revision.driver,
            resource=self.io_resource_descriptor,
            simulated=self.simulate,
        )

    # ------------------------------------------------------------ measurement

    def configure(self, function: Union[Function, int], range: Union[Number, str, None] = None,
                  resolution: Optional[Number] = None) -> None:
        """Stores and sends a measurement configuration (``ZX4127_ConfigureMeasurement``).

        ``range``: None or "auto" for auto-range; ``resolution``: None for the instrument's default.
        """
        res = 0.0 if resolution is None else _real64(resolution, "resolution")
        self._call("ZX4127_ConfigureMeasurement", _int32(function, "function"), _range(range), res)

    def configure_dc_voltage(self, range: Union[Number, str, None] = None, resolution: int = 0) -> None:
        """``ZX4127_DCVoltageConfigure`` (resolution as a whole number)."""
        self._call("ZX4127_DCVoltageConfigure", _range(range), _int32(resolution, "resolution"))

    def configure_ac_voltage(self, range: Union[Number, str, None] = None, resolution: int = 0) -> None:
        """``ZX4127_ACVoltageConfigure`` (resolution as a whole number)."""
        self._call("ZX4127_ACVoltageConfigure", _range(range), _int32(resolution, "resolution"))

    def configure_dc_current(self, range: Union[Number, str, None] = None, resolution: int = 0) -> None:
        """``ZX4127_DCCurrentConfigure`` (resolution as a whole number)."""
        self._call("ZX4127_DCCurrentConfigure", _range(range), _int32(resolution, "resolution"))

    def configure_ac_current(self, range: Union[Number, str, None] = None, resolution: int = 0) -> None:
        """``ZX4127_ACCurrentConfigure`` (resolution as a whole number)."""
        self._call("ZX4127_ACCurrentConfigure", _range(range), _int32(resolution, "resolution"))

    def configure_resistance(self, range: Union[Number, str, None] = None, resolution: int = 0) -> None:
        """``ZX4127_ResistanceConfigure`` (resolution as a whole number)."""
        self._call("ZX4127_ResistanceConfigure", _range(range), _int32(resolution, "resolution"))

    def configure_frequency(self, range: Union[Number, str, None] = None, resolution: int = 0) -> None:
        """``ZX4127_FrequencyConfigure`` (resolution as a whole number)."""
        self._call("ZX4127_FrequencyConfigure", _range(range), _int32(resolution, "resolution"))

    def configure_temperature(self) -> None:
        """``ZX4127_TemperatureConfigure``: type J thermocouple, auto-range."""
        self._call("ZX4127_TemperatureConfigure")

    def configure_trigger(self, source: Union[TriggerSource, int], delay: Optional[Number] = None,
                          slope: Union[TriggerSlope, int, None] = None) -> None:
        """Sets the trigger source and, when given, the delay in seconds and the slope."""
        self.trigger_source = source
        if delay is not None:
            self.trigger_delay = delay
        if slope is not None:
            self.trigger_slope = slope

    def configure_multi_point(self, trigger_count: int, sample_count: int) -> None:
        """Sets how many triggers are taken and how many samples each trigger takes."""
        self.trigger_count = trigger_count
        self.sample_count = sample_count

    def initiate(self) -> None:
        """Starts a measurement (``ZX4127_Initiate``)."""
        self._call("ZX4127_Initiate")

    def read(self, timeout_ms: int = 0) -> float:
        """Takes one reading (``ZX4127_Read``); ``timeout_ms`` <= 0 means the driver's 60000 ms."""
        reading = lib.ViReal64(0.0)
        self._call("ZX4127_Read", _int32(timeout_ms, "timeout_ms"), ctypes.byref(reading))
        return reading.value

    def measurement_read(self, timeout_ms: int = 0) -> float:
        """``ZX4127_MeasurementRead``: the same as ``read``."""
        reading = lib.ViReal64(0.0)
        self._call("ZX4127_MeasurementRead", _int32(timeout_ms, "timeout_ms"), ctypes.byref(reading))
        return reading.value

    def fetch(self) -> float:
        """The reading of the last measurement (``ZX4127_Fetch``)."""
        reading = lib.ViReal64(0.0)
        self._call("ZX4127_Fetch", ctypes.byref(reading))
        return reading.value

    def abort(self) -> None:
        """``ZX4127_Abort``."""
        self._call("ZX4127_Abort")

    def send_software_trigger(self) -> None:
        """Sends a software trigger (``ZX4127_SendSoftwareTrigger``; needs TriggerSource.SOFTWARE)."""
        self._call("ZX4127_SendSoftwareTrigger")

    # --------------------------------------------------------- status, events

    def clear_status(self) -> None:
        """Clears the instrument's status (``ZX4127_StatusClear``, "*CLS")."""
        self._call("ZX4127_StatusClear")

    def preset_status(self) -> None:
        """Sets both enable registers back to 0 (``ZX4127_StatusPreset``)."""
        self._call("ZX4127_StatusPreset")

    def serial_poll(self) -> int:
        """The status byte (``ZX4127_StatusSerialPoll``)."""
        value = lib.ViInt32(0)
        self._call("ZX4127_StatusSerialPoll", ctypes.byref(value))
        return value.value

    def read_standard_event_register(self) -> int:
        """Reads and so clears the standard event status register (``...StandardEventReadEventRegister``)."""
        value = lib.ViInt32(0)
        self._call("ZX4127_StatusStandardEventReadEventRegister", ctypes.byref(value))
        return value.value

    def enable_service_request_events(self) -> None:
        """Enables service-request events (``ZX4127_StatusEnableServiceRequestEvents``)."""
        self._call("ZX4127_StatusEnableServiceRequestEvents")

    def clear_io(self) -> None:
        """Device clear of the I/O channel (``ZX4127_SystemClearIO``)."""
        self._call("ZX4127_SystemClearIO")

    def system_preset(self) -> None:
        """Resets the instrument, keeping the stored settings (``ZX4127_SystemPreset``)."""
        self._call("ZX4127_SystemPreset")

    def on_service_request(self, callback: Callable[[int], Any]) -> None:
        """Calls ``callback(status_byte)`` on each service request (``ZX4127_SystemRegisterEventHandler``).

        It runs on a thread of the VISA library (in simulation: inside ``write(b"*OPC")``);
        an exception it raises is logged on the "zx4127" logger, never passed into C. A later
        registration replaces the callback. Service requests also need
        ``enable_service_request_events()``.
        """
        if not callable(callback):
            raise TypeError("callback must be callable, not %s" % callback.__class__.__name__)

        def trampoline(vi: int, status_byte: int) -> None:
            try:
                callback(status_byte)
            except BaseException:  # nothing may unwind into the VISA library's thread
                logger.exception("service-request callback %r of session %d raised", callback, vi)

        native = lib.ServiceRequestCallback(trampoline)
        # Kept for the object's life, not only until replaced: a VISA thread may be inside the
        # previous one while the next is registered.
        self._callbacks.append(native)
        self._call("ZX4127_SystemRegisterEventHandler", int(EventType.SERVICE_REQUEST), native, None)

    # -------------------------------------------------------------- utilities

    def reset(self) -> None:
        """Resets the instrument ("*RST") and waits for it (``ZX4127_reset``)."""
        self._call("ZX4127_reset")

    def self_test(self) -> SelfTestResult:
        """Runs the self-test (``ZX4127_self_test``): (passed, message)."""
        result = lib.ViInt16(0)
        message = ctypes.create_string_buffer(_MESSAGE_SIZE)
        self._call("ZX4127_self_test", ctypes.byref(result), message)
        return SelfTestResult(result.value == 0, _decode(message))

    def error_query(self) -> ErrorEntry:
        """One entry of the instrument's error queue (``ZX4127_error_query``); code 0 means none."""
        code = lib.ViInt32(0)
        message = ctypes.create_string_buffer(_MESSAGE_SIZE)
        self._call("ZX4127_error_query", ctypes.byref(code), message)
        return ErrorEntry(code.value, _unquote(_decode(message)))

    def errors(self) -> List[ErrorEntry]:
        """Drains the instrument's error queue: the entries before "no error" (at most 100)."""
        entries: List[ErrorEntry] = []
        for _ in range(_MAX_ERROR_ENTRIES):
            entry = self.error_query()
            if entry.code == 0:
                break
            entries.append(entry)
        return entries

    def write(self, data: Union[bytes, bytearray, memoryview, str]) -> int:
        """Writes the bytes to the instrument unchanged, no terminator added (``ZX4127_viWrite``).

        A str is encoded as UTF-8; bytes, bytearray and memoryview go as they are (NUL bytes
        included); anything else raises TypeError. Returns the number of bytes written.
        """
        raw = _data(data)
        written = lib.ViInt64(0)
        self._call("ZX4127_viWrite", len(raw), raw, ctypes.byref(written))
        return written.value
