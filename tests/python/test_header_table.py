"""The package's constants and C prototypes against the public header, so neither can drift."""

import ctypes
import re

import pytest

import zx4127
from zx4127 import _library, constants

from conftest import EXPORTS, HEADER


def header_text():
    if not HEADER:
        pytest.fail("ZX4127_TEST_HEADER does not name ZX4127.h")
    with open(HEADER, encoding="utf-8") as file:
        return file.read()


def defines(text):
    return dict(re.findall(r"^#define\s+(\w+)\s+(.+?)\s*$", text, re.M))


def test_every_attribute_with_id_type_and_access():
    header = {}
    for name, value, ctype, access in re.findall(
            r"^#define (ZX4127_ATTR_\w+) \(\(ViAttr\)(\d+)u\)\s*/\* (\w+), (RW|R)\b", header_text(), re.M):
        header[name] = (int(value), ctype, access == "RW")
    assert len(header) == 32
    ours = {constants.header_name(a): (int(a), info.type.value, info.writable)
            for a, info in constants.ATTRIBUTES.items()}
    assert ours == header
    assert set(constants.ATTRIBUTES) == set(zx4127.Attribute)


def test_every_value_constant():
    header = {name: int(value) for name, value in defines(header_text()).items()
              if name.startswith("ZX4127_VAL_")}
    ours = {}
    for enum_class in (zx4127.Function, zx4127.TriggerSource, zx4127.TriggerSlope, zx4127.EventType):
        for member in enum_class:
            ours[constants.header_name(member)] = int(member)
    assert ours == header
    assert int(defines(header_text())["ZX4127_STRING_BUFFER_SIZE"]) == zx4127.STRING_BUFFER_SIZE


def test_every_status_code():
    header = {}
    for name, value in defines(header_text()).items():
        match = re.fullmatch(r"VI_STATUS_FROM_U32\(0x([0-9A-Fa-f]+)u\)", value)
        if match:
            header[name] = int(match.group(1), 16) - 0x100000000
    assert len(header) == len(zx4127.Status)
    assert {status.name: int(status) for status in zx4127.Status} == header


def typedefs():
    with open(HEADER.replace("ZX4127.h", "vi_types.h"), encoding="utf-8") as file:
        found = dict((alias, base.strip()) for base, alias in
                     re.findall(r"^typedef ([\w ]+\**) (\w+);", file.read(), re.M))
    found["ZX4127_ServiceRequestCallback"] = "callback"
    return found


C_TYPES = {
    "unsigned int": ctypes.c_uint, "int": ctypes.c_int, "unsigned short": ctypes.c_ushort, "short": ctypes.c_short,
    "int64_t": ctypes.c_int64, "double": ctypes.c_double, "char": ctypes.c_char, "char*": ctypes.c_char_p,
    "const char*": ctypes.c_char_p, "const unsigned char*": ctypes.c_char_p, "void*": ctypes.c_void_p,
    "callback": _library.ServiceRequestCallback,
}


def ctype_of(parameter, aliases):
    """The ctypes type a parameter declaration of the header needs, through vi_types.h's typedefs."""
    match = re.fullmatch(r"(\w+)\s*(\*?)\s*(\w+)(\[\d*\])?", parameter.strip())
    assert match, parameter
    name, star, _, array = match.groups()
    while name in aliases:
        name = aliases[name]
    base = C_TYPES[name]
    return ctypes.POINTER(base) if star or array else base


def test_every_exported_function_with_its_parameter_types():
    text = re.sub(r"\s+", " ", header_text())
    prototypes = dict(re.findall(r"ZX4127_API ViStatus (\w+)\(([^)]*)\);", text))
    assert len(prototypes) == 40
    if EXPORTS:
        with open(EXPORTS, encoding="utf-8") as file:
            assert set(prototypes) == set(file.read().split())
    assert set(_library.PROTOTYPES) == set(prototypes)
    aliases = typedefs()
    for function, parameters in prototypes.items():
        expected = tuple(ctype_of(p, aliases) for p in parameters.split(","))
        assert _library.PROTOTYPES[function] == expected, function
