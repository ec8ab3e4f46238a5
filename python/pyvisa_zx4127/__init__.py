"""PyVISA backend for the ZX4127 project's VISA library.

PyVISA loads a backend named "@zx4127" from this module, so

    pyvisa.ResourceManager("@zx4127")

opens our library without a path, and with the environment variable PYVISA_LIBRARY=@zx4127 a
plain ``pyvisa.ResourceManager()`` does. Nothing is installed under the names other vendors'
VISA libraries use (libvisa.so), so another VISA on the machine stays the one PyVISA finds by
default.

The library is looked for in this order: the file named by ZX4127_VISA_LIBRARY; the library
directory of the installation this module belongs to; the system's library search
(libVISA64.so in a 64-bit Python, libVISA32.so in a 32-bit one).
"""

import ctypes.util
import os
import struct

from pyvisa.ctwrapper.highlevel import IVIVisaLibrary
from pyvisa.util import LibraryPath

_NAME = "VISA64" if struct.calcsize("P") == 8 else "VISA32"


def library_path():
    """The path of our VISA library, or None when none is found."""
    chosen = os.environ.get("ZX4127_VISA_LIBRARY")
    if chosen:
        return chosen
    try:
        from . import _install_location

        installed = os.path.normpath(
            os.path.join(os.path.dirname(__file__), _install_location.LIBRARY_DIRECTORY, "lib%s.so" % _NAME))
        if os.path.exists(installed):
            return installed
    except ImportError:
        pass  # a source checkout: no installation note
    return ctypes.util.find_library(_NAME)


def _version_text(version):
    return "%d.%d.%d" % (version >> 20, (version >> 8) & 0xFFF, version & 0xFF)


def _library_versions(path):
    """(implementation, VISA standard) versions of the library at path as text, or None."""
    try:
        lib = ctypes.CDLL(path)
        rm = ctypes.c_uint32()
        if lib.viOpenDefaultRM(ctypes.byref(rm)) < 0:
            return None
        try:
            values = []
            for attribute in (0x3FFF0003, 0x3FFF0170):  # VI_ATTR_RSRC_IMPL_VERSION, _SPEC_VERSION
                v = ctypes.c_uint32()
                if lib.viGetAttribute(rm, ctypes.c_uint32(attribute), ctypes.byref(v)) < 0:
                    return None
                values.append(_version_text(v.value))
            return tuple(values)
        finally:
            lib.viClose(rm)
    except OSError:
        return None


class ZX4127VisaLibrary(IVIVisaLibrary):
    """PyVISA's ctypes wrapper, bound to our library instead of a system-wide VISA."""

    @staticmethod
    def get_library_paths():
        path = library_path()
        return (LibraryPath(path, "the ZX4127 backend"),) if path else ()

    @classmethod
    def get_debug_info(cls):
        info = super().get_debug_info()
        if isinstance(info, dict):
            # PyVISA 1.11 prints the manufacturer's name for all three rows; the versions are
            # read here as the numbers they are.
            for key, entry in info.items():
                if isinstance(entry, dict) and "Impl. Version" in entry:
                    versions = _library_versions(key.split(": ", 1)[-1].rstrip(":"))
                    if versions:
                        entry["Impl. Version"], entry["Spec. Version"] = versions
            info["Library search"] = "ZX4127_VISA_LIBRARY, the installation's library directory, lib%s.so" % _NAME
        return info

    def _init(self):
        # Without a path PyVISA hands the backend "" or "unset"; our own search decides then.
        if not self.library_path or str(self.library_path) in ("", "unset"):
            path = library_path()
            if not path:
                raise OSError("the ZX4127 VISA library was not found (set ZX4127_VISA_LIBRARY)")
            self.library_path = path
        super()._init()


WRAPPER_CLASS = ZX4127VisaLibrary
