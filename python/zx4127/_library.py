"""Finding and loading the driver library, and the C prototypes of its 40 functions."""

from __future__ import annotations

import ctypes
import importlib
import os
import struct
import threading
from ctypes import POINTER, c_char, c_char_p, c_double, c_int16, c_int32, c_int64, c_uint16, c_uint32, c_void_p
from typing import Any, List, Optional, Tuple

from .errors import LibraryNotFoundError

#: The environment variable naming the library file, or the directory holding it.
LIBRARY_ENVIRONMENT_VARIABLE = "ZX4127_LIBRARY"

ViStatus = c_int32
ViSession = c_uint32
ViBoolean = c_uint16
ViInt16 = c_int16
ViInt32 = c_int32
ViInt64 = c_int64
ViReal64 = c_double
ViAttr = c_uint32
ViString = c_char_p  # input text; output buffers are POINTER(c_char)
ViBuffer = POINTER(c_char)

#: The service-request callback: session number and status byte.
ServiceRequestCallback = ctypes.CFUNCTYPE(None, ViSession, ViInt32)

_S, _B, _A = ViString, ViBuffer, ViAttr
PROTOTYPES = {
    "ZX4127_init": (c_char_p, ViBoolean, ViBoolean, POINTER(ViSession)),
    "ZX4127_InitWithOptions": (c_char_p, ViBoolean, ViBoolean, c_char_p, POINTER(ViSession)),
    "ZX4127_close": (ViSession,),
    "ZX4127_GetError": (ViSession, POINTER(ViStatus), ViInt32, _B),
    "ZX4127_error_message": (ViSession, ViStatus, _B),
    "ZX4127_GetAttributeViBoolean": (ViSession, _S, _A, POINTER(ViBoolean)),
    "ZX4127_GetAttributeViInt32": (ViSession, _S, _A, POINTER(ViInt32)),
    "ZX4127_GetAttributeViReal64": (ViSession, _S, _A, POINTER(ViReal64)),
    "ZX4127_GetAttributeViString": (ViSession, _S, _A, ViInt32, _B),
    "ZX4127_SetAttributeViBoolean": (ViSession, _S, _A, ViBoolean),
    "ZX4127_SetAttributeViInt32": (ViSession, _S, _A, ViInt32),
    "ZX4127_SetAttributeViReal64": (ViSession, _S, _A, ViReal64),
    "ZX4127_SetAttributeViString": (ViSession, _S, _A, _S),
    "ZX4127_revision_query": (ViSession, _B, _B),
    "ZX4127_ConfigureMeasurement": (ViSession, ViInt32, ViReal64, ViReal64),
    "ZX4127_DCVoltageConfigure": (ViSession, ViReal64, ViInt32),
    "ZX4127_ACVoltageConfigure": (ViSession, ViReal64, ViInt32),
    "ZX4127_DCCurrentConfigure": (ViSession, ViReal64, ViInt32),
    "ZX4127_ACCurrentConfigure": (ViSession, ViReal64, ViInt32),
    "ZX4127_ResistanceConfigure": (ViSession, ViReal64, ViInt32),
    "ZX4127_FrequencyConfigure": (ViSession, ViReal64, ViInt32),
    "ZX4127_TemperatureConfigure": (ViSession,),
    "ZX4127_Initiate": (ViSession,),
    "ZX4127_Read": (ViSession, ViInt32, POINTER(ViReal64)),
    "ZX4127_MeasurementRead": (ViSession, ViInt32, POINTER(ViReal64)),
    "ZX4127_Fetch": (ViSession, POINTER(ViReal64)),
    "ZX4127_Abort": (ViSession,),
    "ZX4127_SendSoftwareTrigger": (ViSession,),
    "ZX4127_StatusClear": (ViSession,),
    "ZX4127_StatusPreset": (ViSession,),
    "ZX4127_StatusSerialPoll": (ViSession, POINTER(ViInt32)),
    "ZX4127_StatusStandardEventReadEventRegister": (ViSession, POINTER(ViInt32)),
    "ZX4127_StatusEnableServiceRequestEvents": (ViSession,),
    "ZX4127_SystemClearIO": (ViSession,),
    "ZX4127_SystemPreset": (ViSession,),
    "ZX4127_SystemRegisterEventHandler": (ViSession, ViInt32, ServiceRequestCallback, c_void_p),
    "ZX4127_reset": (ViSession,),
    "ZX4127_self_test": (ViSession, POINTER(ViInt16), _B),
    "ZX4127_error_query": (ViSession, POINTER(ViInt32), _B),
    "ZX4127_viWrite": (ViSession, ViInt64, c_char_p, POINTER(ViInt64)),
}


# Functions of the libraries the driver itself links (our VISA library and the configuration
# server), reached through the driver's handle: the VISA text of a status, and the store's
# DriverSetup of a name when a keyword adds to it.
IviConfigHandle = c_uint32
DEPENDENCY_PROTOTYPES = {
    "viStatusDesc": (c_uint32, ViStatus, _B),
    "IviConfig_Initialize": (POINTER(IviConfigHandle),),
    "IviConfig_Close": (IviConfigHandle,),
    "IviConfig_Deserialize": (IviConfigHandle, c_char_p),
    "IviConfig_GetConfigStorePropertyViString": (IviConfigHandle, ViInt32, ViInt32, _B),
    "IviConfig_GetDriverSession": (IviConfigHandle, c_char_p, POINTER(IviConfigHandle)),
    "IviConfig_GetDriverSessionPropertyViString": (IviConfigHandle, ViInt32, ViInt32, _B),
    "IviConfig_DisposeHandle": (IviConfigHandle,),
    "IviConfig_ClearError": (),
}


def dependency(cdll: ctypes.CDLL, name: str) -> Optional[Any]:
    """A function of a library the driver links, prototyped; None when that library lacks it."""
    try:
        entry = getattr(cdll, name)
    except AttributeError:
        return None
    entry.argtypes = DEPENDENCY_PROTOTYPES[name]
    entry.restype = ViStatus
    return entry


SONAME_VERSION = 1


def library_file_name() -> str:
    """The driver library of this process's width: libZX4127_64.so, or libZX4127.so in a 32-bit Python."""
    return "libZX4127_64.so" if struct.calcsize("P") == 8 else "libZX4127.so"


def _installed_directory() -> Optional[str]:
    """The library directory recorded by ``cmake --install`` next to an installed copy of this package."""
    try:  # written by the install; absent in a source tree
        location = importlib.import_module("._install_location", __package__)
    except ImportError:
        return None
    here = os.path.dirname(os.path.abspath(__file__))
    return os.path.normpath(os.path.join(here, str(location.LIBRARY_DIRECTORY)))


def candidates(name: Optional[str] = None) -> List[Tuple[str, str]]:
    """The places tried in order, as (description, path or name handed to dlopen)."""
    name = name or library_file_name()
    found: List[Tuple[str, str]] = []
    configured = os.environ.get(LIBRARY_ENVIRONMENT_VARIABLE, "")
    if configured:
        path = os.path.join(configured, name) if os.path.isdir(configured) else configured
        found.append(("%s=%s" % (LIBRARY_ENVIRONMENT_VARIABLE, configured), path))
    installed = _installed_directory()
    if installed is not None:
        found.append(("next to the installed package", os.path.join(installed, name)))
    found.append(("the system's library search (LD_LIBRARY_PATH, ld.so.cache, /lib, /usr/lib)", name))
    # A system that has the driver but not its development files (a Debian library package)
    # has only the versioned file.
    found.append(("the system's library search by soname", name + "." + str(SONAME_VERSION)))
    return found


def _prototype(cdll: ctypes.CDLL) -> None:
    for function, argtypes in PROTOTYPES.items():
        entry = getattr(cdll, function)
        entry.argtypes = argtypes
        entry.restype = ViStatus


_lock = threading.Lock()
_loaded: Optional[ctypes.CDLL] = None


def loaded() -> Optional[ctypes.CDLL]:
    """The library loaded so far, or None."""
    return _loaded


def load_library(path: Optional[str] = None) -> ctypes.CDLL:
    """Loads the driver library (once) and returns it.

    With ``path``, exactly that file is loaded (replacing an earlier choice for later sessions);
    otherwise the first of these that loads: the file named by ``ZX4127_LIBRARY`` (or the
    library in the directory it names), the library next to an installed copy of this package,
    the system's library search. LibraryNotFoundError lists each place tried and why it failed.
    """
    global _loaded
    with _lock:
        if _loaded is not None and path is None:
            return _loaded
        tried: List[Tuple[str, str]] = []
        places = [("the path given", path)] if path is not None else candidates()
        for where, target in places:
            try:
                cdll = ctypes.CDLL(target)
                _prototype(cdll)
            except (OSError, AttributeError) as error:
                tried.append(("%s (%s)" % (where, target), str(error)))
                continue
            _loaded = cdll
            return cdll
        raise LibraryNotFoundError(library_file_name(), tried)
