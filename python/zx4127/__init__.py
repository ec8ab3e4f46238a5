"""Python interface to the ZX4127 multimeter's IVI-C driver (libZX4127_64.so) over ctypes.

    import zx4127
    with zx4127.Dmm("SampleDMM", options="Simulate=1") as dmm:
        dmm.configure(zx4127.Function.DC_VOLTS, range=10, resolution=1e-5)
        print(dmm.read(timeout_ms=5000))

The library is looked for in this order: the file (or directory) named by the environment
variable ZX4127_LIBRARY, the library directory of the installation this package came with
(``cmake --install``), the system's library search. ``load_library(path)`` chooses one
explicitly.
"""

from ._library import LIBRARY_ENVIRONMENT_VARIABLE, library_file_name, load_library
from .constants import (
    ATTRIBUTES,
    STRING_BUFFER_SIZE,
    Attribute,
    AttributeInfo,
    AttributeType,
    EventType,
    Function,
    Status,
    TriggerSlope,
    TriggerSource,
)
from .errors import (
    AttributeAccessError,
    DriverError,
    DriverWarning,
    InstrumentError,
    InvalidSessionError,
    InvalidValueError,
    IOTimeoutError,
    LibraryNotFoundError,
    OptionError,
    ResourceError,
    SessionClosedError,
    UnsupportedOperationError,
    error_class,
    status_name,
)
from .session import (
    Dmm,
    ErrorEntry,
    ErrorRecord,
    Identity,
    Revision,
    SelfTestResult,
    error_message,
    last_open_error,
)

__version__ = "1.0.0"

__all__ = [
    "ATTRIBUTES",
    "Attribute",
    "AttributeAccessError",
    "AttributeInfo",
    "AttributeType",
    "Dmm",
    "DriverError",
    "DriverWarning",
    "ErrorEntry",
    "ErrorRecord",
    "EventType",
    "Function",
    "Identity",
    "InstrumentError",
    "InvalidSessionError",
    "InvalidValueError",
    "IOTimeoutError",
    "LIBRARY_ENVIRONMENT_VARIABLE",
    "LibraryNotFoundError",
    "OptionError",
    "ResourceError",
    "Revision",
    "STRING_BUFFER_SIZE",
    "SelfTestResult",
    "SessionClosedError",
    "Status",
    "TriggerSlope",
    "TriggerSource",
    "UnsupportedOperationError",
    "error_class",
    "error_message",
    "last_open_error",
    "library_file_name",
    "load_library",
    "status_name",
]
