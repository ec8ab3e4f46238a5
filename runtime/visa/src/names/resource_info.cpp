/*
 * Parses a resource string into a ResourceInfo: interface type, board, class, the fields of its
 * bus and one canonical spelling. DescribeResource checks the text as a whole, picks the parser by
 * interface keyword and hands it what follows. The parsers fill fields as they go and build the
 * canonical name last, so one that fails may leave fields set; DescribeResource clears them.
 * Keywords and classes match in either case and come out in upper case, while hosts, device names
 * and serial numbers keep their spelling. Nothing is shared between calls.
 */
#include "names/resource_info.hpp"

#include <cctype>
#include <cstdio>
#include <vector>

#include "names/resource_name.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

bool SameNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    // Both strings must end together; otherwise "INST" would equal "INSTR".
    return i == a.size() && b[i] == '\0';
}

bool HasPrefixNoCase(const std::string& s, const char* prefix) {
    const std::string p(prefix);
    return s.size() >= p.size() && SameNoCase(s.substr(0, p.size()), prefix);
}

// Accepts digits only, without sign or blank, and writes out only on success, so a caller's
// default survives a failure.
bool Decimal(const std::string& s, long max, long* out) {
    // Nine digits keep the value below 2147483647, so v cannot overflow even a 32-bit long before
    // it is compared with max. Leading zeros count towards the nine.
    if (s.empty() || s.size() > 9) return false;
    long v = 0;
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
        v = v * 10 + (c - '0');
    }
    if (v > max) return false;
    *out = v;
    return true;
}

// A USB id in decimal or 0x-hexadecimal, at most 16 bits.
bool UsbId(const std::string& s, long* out) {
    if (HasPrefixNoCase(s, "0x")) {
        const std::string hex = s.substr(2);
        // Four hexadecimal digits cannot exceed 0xFFFF, so this form needs no range check: 0x1A
        // gives 1 * 16 + 10 = 26.
        if (hex.empty() || hex.size() > 4) return false;
        long v = 0;
        for (char c : hex) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
            v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::toupper(c) - 'A' + 10);
        }
        *out = v;
        return true;
    }
    return Decimal(s, 0xFFFF, out);
}

// The board number right after the interface keyword, then "::" and the rest.
bool Board(const std::string& rest, ViUInt16* board, std::string* body, bool bodyRequired = true) {
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    long v = 0;
    // No digits mean board 0, so "TCPIP::host" and "TCPIP0::host" describe the same resource.
    if (i > 0 && !Decimal(rest.substr(0, i), 0xFFFF, &v)) return false;
    *board = static_cast<ViUInt16>(v);
    const std::string tail = rest.substr(i);
    if (tail.empty()) {
        body->clear();
        return !bodyRequired;
    }
    // Three characters are the least that leave something after the "::".
    if (tail.size() < 3 || tail.compare(0, 2, "::") != 0) return false;
    *body = tail.substr(2);
    return true;
}

bool AnyEmpty(const std::vector<std::string>& parts) {
    for (const auto& p : parts)
        if (p.empty()) return true;
    return false;
}

// A field that starts or ends with ':' next to a "::" separator reads back differently
// ("SN:" + "::INSTR" is "SN" and ":INSTR"), so such names are refused.
bool ColonEdged(const std::vector<std::string>& parts) {
    for (const auto& p : parts)
        if (!p.empty() && (p.front() == ':' || p.back() == ':')) return true;
    return false;
}

bool NoBlanks(const std::string& s) { return s.find_first_of(" \t") == std::string::npos; }

// Pads to four digits, so 0x1AB prints as 0x01AB. Both callers pass ids that UsbId has limited to
// 16 bits, which take 7 of the 8 bytes with the terminator.
std::string Hex4(long v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04lX", v);
    return text;
}

// Reads host::port::SOCKET, or host with an optional device and an optional INSTR. Defaults are
// written out in the canonical name: "TCPIP::scope" becomes "TCPIP0::scope::inst0::INSTR".
ViStatus Tcpip(const std::string& rest, ResourceInfo* out) {
    std::string body;
    if (!Board(rest, &out->intfNum, &body) || !NoBlanks(body)) return VI_ERROR_INV_RSRC_NAME;
    out->intfType = VI_INTF_TCPIP;
    const std::string prefix = "TCPIP" + std::to_string(out->intfNum) + "::";
    // The SOCKET form is tried first, because the code below would take the port for a device
    // name.
    if (body.size() > 8 && SameNoCase(body.substr(body.size() - 8), "::SOCKET")) {
        const std::string hostPort = body.substr(0, body.size() - 8);
        // The port is the last field, so that a bare IPv6 host may itself contain "::".
        const size_t sep = hostPort.rfind("::");
        // Searching from the end splits "a::b::5025" into host "a::b" and port 5025. A separator
        // at 0 would mean an empty host.
        if (sep == std::string::npos || sep == 0) return VI_ERROR_INV_RSRC_NAME;
        if (!Decimal(hostPort.substr(sep + 2), 65535, &out->port) || out->port == 0) return VI_ERROR_INV_RSRC_NAME;
        out->host = hostPort.substr(0, sep);
        if (out->host.front() == '[' && (out->host.size() < 3 || out->host.back() != ']'))
            return VI_ERROR_INV_RSRC_NAME;
        out->rsrcClass = "SOCKET";
        out->canonical = prefix + out->host + "::" + std::to_string(out->port) + "::SOCKET";
        return VI_SUCCESS;
    }
    std::string instr = body;
    if (instr.size() > 7 && SameNoCase(instr.substr(instr.size() - 7), "::INSTR")) instr.resize(instr.size() - 7);
    // After "TCPIP0::" a lone "INSTR" is a class without a host; it is too short for the suffix
    // test above and would otherwise pass as a host name.
    if (instr.empty() || SameNoCase(instr, "INSTR")) return VI_ERROR_INV_RSRC_NAME;
    size_t hostEnd = 0;
    if (instr.front() == '[') {
        hostEnd = instr.find(']');
        // A closing bracket at index 1 is "[]", an empty address.
        if (hostEnd == std::string::npos || hostEnd < 2) return VI_ERROR_INV_RSRC_NAME;
        ++hostEnd;
        // After the bracket comes either the end or a separator; "[...]x" is refused.
        if (hostEnd != instr.size() && instr.compare(hostEnd, 2, "::") != 0) return VI_ERROR_INV_RSRC_NAME;
    } else {
        hostEnd = instr.find("::");
        if (hostEnd == std::string::npos) hostEnd = instr.size();
    }
    out->host = instr.substr(0, hostEnd);
    const std::string device = hostEnd < instr.size() ? instr.substr(hostEnd + 2) : std::string("inst0");
    // A further "::" in the device part means one field too many.
    if (out->host.empty() || device.empty() || device.find("::") != std::string::npos) return VI_ERROR_INV_RSRC_NAME;
    // A bare host may not touch a separator with a ':' of its own (IPv6 goes in brackets here).
    if (out->host.front() == ':' || out->host.back() == ':') return VI_ERROR_INV_RSRC_NAME;
    out->deviceName = device;
    // A HiSLIP sub-address may carry its port after a comma: hislip0,4881.
    if (HasPrefixNoCase(device, "hislip")) {
        const size_t comma = device.find(',');
        // Plain hislip0 reports 4880 and hislip0,4881 reports 4881. The canonical name keeps the
        // device as written, so hislip0 and hislip0,4880 remain two different names; ResourceFor
        // in the mDNS code writes the short one.
        out->port = 4880;
        if (comma != std::string::npos && !Decimal(device.substr(comma + 1), 65535, &out->port))
            return VI_ERROR_INV_RSRC_NAME;
    }
    out->rsrcClass = "INSTR";
    out->canonical = prefix + out->host + "::" + device + "::INSTR";
    return VI_SUCCESS;
}

// One grammar with viOpen: what it would refuse (a HiSLIP port 0, a stray bracket) is refused
// here too.
ViStatus TcpipOpenable(const std::string& rest, ResourceInfo* out) {
    const ViStatus st = Tcpip(rest, out);
    if (st < 0) return st;
    // Only the verdict of this second parser is used; the fields in out stay those from Tcpip.
    ResourceName name;
    return ParseTcpipName(rest, &name) < 0 ? VI_ERROR_INV_RSRC_NAME : VI_SUCCESS;
}

ViStatus Serial(const std::string& rest, ResourceInfo* out) {
    std::string body = rest;
    // Here the suffix may be the whole text, unlike for TCPIP: "ASRL::INSTR" leaves an empty body,
    // which means board 0.
    if (body.size() >= 7 && SameNoCase(body.substr(body.size() - 7), "::INSTR")) body.resize(body.size() - 7);
    out->intfType = VI_INTF_ASRL;
    out->rsrcClass = "INSTR";
    if (!body.empty() && body.front() == '/') {
        // A device path needs a name after "/dev/" and may not contain "::", which would read back
        // as a field separator.
        if (body.size() <= 5 || body.compare(0, 5, "/dev/") != 0 || body.find("::") != std::string::npos ||
            !NoBlanks(body))
            return VI_ERROR_INV_RSRC_NAME;
        out->intfNum = 0;
        out->canonical = "ASRL" + body + "::INSTR";
        return VI_SUCCESS;
    }
    long board = 0;
    if (!body.empty() && !Decimal(body, 0xFFFF, &board)) return VI_ERROR_INV_RSRC_NAME;
    out->intfNum = static_cast<ViUInt16>(board);
    // The number is written afresh, so ASRL007 and ASRL7 share the canonical name ASRL7::INSTR.
    out->canonical = "ASRL" + std::to_string(board) + "::INSTR";
    return VI_SUCCESS;
}

ViStatus Gpib(const std::string& rest, ResourceInfo* out) {
    std::string body;
    if (!Board(rest, &out->intfNum, &body)) return VI_ERROR_INV_RSRC_NAME;
    out->intfType = VI_INTF_GPIB;
    const std::string prefix = "GPIB" + std::to_string(out->intfNum) + "::";
    std::vector<std::string> parts = SplitResourceFields(body);
    if (parts.size() == 1 && SameNoCase(parts[0], "INTFC")) {
        out->rsrcClass = "INTFC";
        out->canonical = prefix + "INTFC";
        return VI_SUCCESS;
    }
    // The class is dropped only if a field stays in front of it; "GPIB0::INSTR" keeps its one
    // field, which then fails as a primary address.
    if (parts.size() > 1 && SameNoCase(parts.back(), "INSTR")) parts.pop_back();
    if (parts.empty() || parts.size() > 2) return VI_ERROR_INV_RSRC_NAME;
    // GPIB addresses run from 0 to 30, the secondary one included.
    if (!Decimal(parts[0], 30, &out->gpibPrimary)) return VI_ERROR_INV_RSRC_NAME;
    if (parts.size() == 2 && !Decimal(parts[1], 30, &out->gpibSecondary)) return VI_ERROR_INV_RSRC_NAME;
    out->rsrcClass = "INSTR";
    out->canonical = prefix + std::to_string(out->gpibPrimary) +
                     (out->gpibSecondary >= 0 ? "::" + std::to_string(out->gpibSecondary) : "") + "::INSTR";
    return VI_SUCCESS;
}

ViStatus Usb(const std::string& rest, ResourceInfo* out) {
    std::string body;
    if (!Board(rest, &out->intfNum, &body)) return VI_ERROR_INV_RSRC_NAME;
    out->intfType = VI_INTF_USB;
    std::vector<std::string> parts = SplitResourceFields(body);
    out->rsrcClass = "INSTR";
    // The class is taken off only when three fields remain. A third field "RAW" is therefore a
    // serial number, while a fourth one is the class.
    if (parts.size() > 3 && (SameNoCase(parts.back(), "INSTR") || SameNoCase(parts.back(), "RAW"))) {
        out->rsrcClass = SameNoCase(parts.back(), "RAW") ? "RAW" : "INSTR";
        parts.pop_back();
    }
    if (parts.size() < 3 || parts.size() > 4 || AnyEmpty(parts) || ColonEdged(parts) || !NoBlanks(body))
        return VI_ERROR_INV_RSRC_NAME;
    if (!UsbId(parts[0], &out->usbManfId) || !UsbId(parts[1], &out->usbModelCode)) return VI_ERROR_INV_RSRC_NAME;
    if (parts.size() == 4 && !Decimal(parts[3], 255, &out->usbInterface)) return VI_ERROR_INV_RSRC_NAME;
    out->usbSerial = parts[2];
    // Ids come out in hexadecimal however they were written: 4660 and 0x1234 both give 0x1234, so
    // the two spellings compare equal.
    out->canonical = "USB" + std::to_string(out->intfNum) + "::" + Hex4(out->usbManfId) +
                     "::" + Hex4(out->usbModelCode) + "::" + out->usbSerial +
                     (out->usbInterface >= 0 ? "::" + std::to_string(out->usbInterface) : "") + "::" + out->rsrcClass;
    return VI_SUCCESS;
}

// VXI, GPIB-VXI and PXI: the general shape only; the last field names the class when it is one.
ViStatus OtherBus(const char* keyword, ViUInt16 type, const std::string& rest, ResourceInfo* out) {
    std::string body;
    if (!Board(rest, &out->intfNum, &body) || !NoBlanks(body)) return VI_ERROR_INV_RSRC_NAME;
    std::vector<std::string> parts = SplitResourceFields(body);
    if (AnyEmpty(parts) || ColonEdged(parts)) return VI_ERROR_INV_RSRC_NAME;
    out->intfType = type;
    // Stands when the last field names no class: "VXI0::24" becomes "VXI0::24::INSTR". In
    // "VXI0::24::MEMACC" the field is removed from the parts and written back once at the end.
    out->rsrcClass = "INSTR";
    static const char* const kClasses[] = {"INSTR", "MEMACC", "BACKPLANE", "SERVANT", "INTFC"};
    for (const char* c : kClasses) {
        if (SameNoCase(parts.back(), c)) {
            out->rsrcClass = c;
            parts.pop_back();
            break;
        }
    }
    std::string canonical = std::string(keyword) + std::to_string(out->intfNum);
    for (const auto& p : parts) canonical += "::" + p;
    out->canonical = canonical + "::" + out->rsrcClass;
    return VI_SUCCESS;
}

}  // namespace

ViStatus DescribeResource(const std::string& text, ResourceInfo* out) {
    *out = ResourceInfo();
    if (text.empty() || text.size() > 1024) return VI_ERROR_INV_RSRC_NAME;
    // Control characters are refused for each bus at once, tabs and embedded zero bytes among
    // them; bytes above 0x7F pass.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return VI_ERROR_INV_RSRC_NAME;
    ViStatus st = VI_ERROR_INV_RSRC_NAME;
    // GPIB-VXI must be tested before GPIB, which is a prefix of it; the other keywords do not
    // overlap at the start.
    if (HasPrefixNoCase(text, "TCPIP"))
        st = TcpipOpenable(text.substr(5), out);
    else if (HasPrefixNoCase(text, "ASRL"))
        st = Serial(text.substr(4), out);
    else if (HasPrefixNoCase(text, "GPIB-VXI"))
        st = OtherBus("GPIB-VXI", VI_INTF_GPIB_VXI, text.substr(8), out);
    else if (HasPrefixNoCase(text, "GPIB"))
        st = Gpib(text.substr(4), out);
    else if (HasPrefixNoCase(text, "USB"))
        st = Usb(text.substr(3), out);
    else if (HasPrefixNoCase(text, "VXI"))
        st = OtherBus("VXI", VI_INTF_VXI, text.substr(3), out);
    else if (HasPrefixNoCase(text, "PXI"))
        st = OtherBus("PXI", VI_INTF_PXI, text.substr(3), out);
    // The limit of 255 characters applies to the canonical name, which can be longer than the text
    // because defaults are written out. Both kinds of failure leave an empty result and the same
    // error code.
    if (st < 0 || out->canonical.size() >= 256) {
        *out = ResourceInfo();
        return VI_ERROR_INV_RSRC_NAME;  // an expanded name must fit the caller's 256 bytes
    }
    return VI_SUCCESS;
}

}  // namespace zxvisa
