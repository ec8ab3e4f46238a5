"""Exceptions and warnings raised for the driver's statuses."""

from __future__ import annotations

from typing import Any, Callable, Dict, List, Optional, Tuple, Type

from .constants import Status

# Short texts for codes the driver passes through without a text of its own; the driver's own
# codes get theirs from ZX4127_error_message.
_GENERIC_TEXTS: Dict[int, str] = {
    Status.IVI_ERROR_CANNOT_RECOVER: "unrecoverable failure",
    Status.IVI_ERROR_INVALID_ATTRIBUTE: "attribute id not valid",
    Status.IVI_ERROR_IVI_ATTR_NOT_WRITABLE: "attribute is read-only",
    Status.IVI_ERROR_IVI_ATTR_NOT_READABLE: "attribute is write-only",
    Status.IVI_ERROR_INVALID_VALUE: "invalid value",
    Status.IVI_ERROR_VALUE_NOT_SUPPORTED: "value not supported",
    Status.IVI_ERROR_TYPES_DO_NOT_MATCH: "attribute has another type",
    Status.IVI_ERROR_BAD_OPTION_NAME: "unknown option name",
    Status.IVI_ERROR_BAD_OPTION_VALUE: "invalid option value",
    Status.IVI_ERROR_OUT_OF_MEMORY: "out of memory",
    Status.IVI_ERROR_NULL_POINTER: "null pointer",
    Status.IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE: "simulation state is fixed",
    Status.IVI_ERROR_INVALID_SESSION_HANDLE: "session not open",
    Status.VI_ERROR_SYSTEM_ERROR: "unknown system error",
    Status.VI_ERROR_INV_OBJECT: "invalid session or object reference",
    Status.VI_ERROR_RSRC_NFOUND: "resource not found",
    Status.VI_ERROR_INV_RSRC_NAME: "invalid resource name",
    Status.VI_ERROR_TMO: "timeout expired before the operation completed",
    Status.VI_ERROR_NSUP_OPER: "operation not supported by this resource",
    Status.VI_ERROR_INV_PARAMETER: "invalid parameter",
    Status.VI_ERROR_CONN_LOST: "connection lost",
}


_name_lookup: Optional[Callable[[int], Optional[str]]] = None


def set_name_lookup(lookup: Callable[[int], Optional[str]]) -> None:
    """Where names of statuses the header does not define come from (our VISA library's texts)."""
    global _name_lookup
    _name_lookup = lookup


def status_name(status: int) -> str:
    """The header's name of a status, else our VISA library's (once a library is loaded), else its
    32-bit pattern in hex."""
    try:
        return Status(status).name
    except ValueError:
        pass
    name = _name_lookup(status) if _name_lookup is not None else None
    return name or "0x%08X" % (status & 0xFFFFFFFF)


def generic_text(status: int) -> str:
    """A short text for codes the driver and VISA give none for."""
    return _GENERIC_TEXTS.get(status, "no description for this status")


class DriverError(Exception):
    """A call returned a negative status.

    Attributes:
        status: the ViStatus (a negative int).
        name: the header's name of the status (``"VI_ERROR_TMO"``), or its hex pattern.
        error_message: the text ``zx4127.error_message`` gives for the status (the driver's own
            codes, else our VISA library's text), else None.
        description: the description ``ZX4127_GetError`` holds for the session when its recorded
            code is this status, else ``error_message``, else a short generic text.
        function: the C function that returned the status.
    """

    def __init__(
        self,
        status: int,
        function: str = "",
        error_message: Optional[str] = None,
        description: str = "",
    ) -> None:
        self.status = status
        self.name = status_name(status)
        self.function = function
        self.error_message = error_message
        self.description = description
        super().__init__(str(self))

    @property
    def text(self) -> str:
        """The best explanation there is: the session's description, the driver's text, or a generic one."""
        if self.description.strip():
            return self.description.strip()
        if self.error_message:
            return self.error_message
        return generic_text(self.status)

    def __str__(self) -> str:
        where = self.function + ": " if self.function else ""
        return "%s%s (0x%08X): %s" % (where, self.name, self.status & 0xFFFFFFFF, self.text)

    def __reduce__(self) -> Tuple[Any, ...]:  # keeps the fields when an error crosses a process boundary
        return (type(self), (self.status, self.function, self.error_message, self.description))


class InvalidSessionError(DriverError):
    """The session number is not open (IVI_ERROR_INVALID_SESSION_HANDLE, VI_ERROR_INV_OBJECT)."""


class SessionClosedError(InvalidSessionError):
    """The Python session was closed; raised without calling the driver."""

    def __init__(self, function: str = "", *_ignored: object) -> None:
        super().__init__(Status.IVI_ERROR_INVALID_SESSION_HANDLE, function, None, "the session is closed")

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.function,))


class IOTimeoutError(DriverError):
    """The instrument did not answer in time (VI_ERROR_TMO, ZX4127_ERROR_IO_TIMEOUT)."""


class InstrumentError(DriverError):
    """The instrument reported an error (ZX4127_ERROR_INSTRUMENT_ERROR, IVI_ERROR_INSTRUMENT_STATUS) or
    answered a measurement with no reading (ZX4127_ERROR_INVALID_READING)."""


class InvalidValueError(DriverError, ValueError):
    """A value was refused (invalid value, value not supported, invalid parameter, null pointer)."""


class AttributeAccessError(DriverError):
    """An attribute id is unknown, has another type, or cannot be written or read."""


class UnsupportedOperationError(DriverError):
    """The function, trigger or resource does not support the operation."""


class OptionError(DriverError, ValueError):
    """The option string holds an unknown name or an invalid value."""


class ResourceError(DriverError):
    """The resource cannot be found, named, reached or identified."""


_CLASSES: Dict[int, Type[DriverError]] = {
    Status.IVI_ERROR_INVALID_SESSION_HANDLE: InvalidSessionError,
    Status.VI_ERROR_INV_OBJECT: InvalidSessionError,
    Status.VI_ERROR_TMO: IOTimeoutError,
    Status.ZX4127_ERROR_IO_TIMEOUT: IOTimeoutError,
    Status.ZX4127_ERROR_INSTRUMENT_ERROR: InstrumentError,
    Status.IVI_ERROR_INSTRUMENT_STATUS: InstrumentError,
    Status.ZX4127_ERROR_INVALID_READING: InstrumentError,
    Status.ZX4127_ERROR_INVALID_VALUE: InvalidValueError,
    Status.IVI_ERROR_INVALID_VALUE: InvalidValueError,
    Status.IVI_ERROR_VALUE_NOT_SUPPORTED: InvalidValueError,
    Status.VI_ERROR_INV_PARAMETER: InvalidValueError,
    Status.IVI_ERROR_NULL_POINTER: InvalidValueError,
    Status.IVI_ERROR_INVALID_ATTRIBUTE: AttributeAccessError,
    Status.IVI_ERROR_IVI_ATTR_NOT_WRITABLE: AttributeAccessError,
    Status.IVI_ERROR_IVI_ATTR_NOT_READABLE: AttributeAccessError,
    Status.IVI_ERROR_TYPES_DO_NOT_MATCH: AttributeAccessError,
    Status.IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE: AttributeAccessError,
    Status.ZX4127_ERROR_UNSUPPORTED_FUNCTION: UnsupportedOperationError,
    Status.ZX4127_ERROR_TRIGGER_NOT_SOFTWARE: UnsupportedOperationError,
    Status.VI_ERROR_NSUP_OPER: UnsupportedOperationError,
    Status.IVI_ERROR_BAD_OPTION_NAME: OptionError,
    Status.IVI_ERROR_BAD_OPTION_VALUE: OptionError,
    Status.VI_ERROR_RSRC_NFOUND: ResourceError,
    Status.VI_ERROR_INV_RSRC_NAME: ResourceError,
    Status.VI_ERROR_CONN_LOST: ResourceError,
    Status.IVI_ERROR_ID_QUERY_FAILED: ResourceError,
}


def error_class(status: int) -> Type[DriverError]:
    """The exception class raised for a negative status."""
    return _CLASSES.get(status, DriverError)


class DriverWarning(UserWarning):
    """A call returned a positive (warning) status; reported through ``warnings``, not raised."""

    def __init__(self, status: int, function: str = "") -> None:
        self.status = status
        self.name = "0x%08X" % status
        self.function = function
        super().__init__("%s returned the warning status 0x%08X" % (function or "a driver call", status))

    def __reduce__(self) -> Tuple[Any, ...]:
        return (type(self), (self.status, self.function))


class LibraryNotFoundError(OSError):
    """The driver library could not be loaded; ``tried`` lists each place and why it failed."""

    def __init__(self, library_name: str, tried: List[Tuple[str, str]]) -> None:
        self.library_name = library_name
        self.tried = list(tried)
        lines = ["cannot load the ZX4127 driver library %s; tried:" % library_name]
        lines += ["  %s: %s" % (where, why) for where, why in self.tried]
        lines.append("set ZX4127_LIBRARY to the library file (or its directory), or install the driver")
        super().__init__("\n".join(lines))

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""
