/*
 * Turns a VISA resource name into the fields needed to open it, or into a status that tells a
 * malformed name from a well-formed one that is not served. ParseResourceName screens the text,
 * picks a parser by keyword and hands it what follows; the TCPIP, serial and USB parsers fill the
 * result, while the checks for GPIB and the other buses only choose between the two errors. TCPIP
 * and USB names also pass through DescribeResource, so both views of a name agree. The parsers
 * write to the result only after their last check, so a refused name leaves it as it was.
 */
#include "names/resource_name.hpp"

#include <cctype>
#include <cstdint>
#include <vector>

#include "names/resource_info.hpp"
#include "vi_visa.h"

namespace zxvisa {
namespace {

// Both strings must run out together, so "INST" does not equal "INSTR". The casts matter because
// toupper is undefined for negative char values, which bytes above 0x7F can be.
bool EqualsNoCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && b[i] == '\0';
}

bool StartsWithNoCase(const std::string& s, const std::string& prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix.c_str());
}

bool EndsWithNoCase(const std::string& s, const std::string& suffix) {
    // The size test comes first because the subtraction is unsigned and would wrap for a string
    // shorter than the suffix.
    return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix.c_str());
}

bool AllDigits(const std::string& s) {
    // An empty field is no number, which is how a missing port or address gets refused.
    if (s.empty()) return false;
    for (char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Decimal number no larger than max; the digit count bound keeps the arithmetic in range.
bool ParseDecimal(const std::string& s, uint32_t max, uint32_t* out) {
    // Nine digits reach at most 999999999, which fits 32 bits. The limit counts leading zeros too,
    // so "0000000001" is refused although its value is small.
    if (!AllDigits(s) || s.size() > 9) return false;
    uint32_t v = 0;
    for (char c : s) v = v * 10 + static_cast<uint32_t>(c - '0');
    if (v > max) return false;
    *out = v;
    return true;
}

// Only validates; no value is handed back. After 0x come one to four hex digits, and without it
// the id is decimal up to 65535, so "1234" is decimal and "ABCD" is refused.
bool ParseUsbId(const std::string& s) {
    if (StartsWithNoCase(s, "0x")) {
        const std::string hex = s.substr(2);
        if (hex.empty() || hex.size() > 4) return false;
        for (char c : hex)
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        return true;
    }
    uint32_t v = 0;
    return ParseDecimal(s, 0xFFFF, &v);
}

bool HasEmptyPart(const std::vector<std::string>& parts) {
    for (const auto& p : parts)
        if (p.empty()) return true;
    return false;
}

// Reads the optional board number that follows an interface keyword.
bool TakeBoard(const std::string& rest, ViUInt16* board, std::string* tail) {
    // "12::host" gives board 12 and tail "::host"; with no digits the board is 0 and the tail is
    // all of rest. The tail is not checked here, so the callers test for "::" themselves.
    size_t i = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    uint32_t v = 0;
    if (i > 0 && !ParseDecimal(rest.substr(0, i), 0xFFFF, &v)) return false;
    *board = static_cast<ViUInt16>(v);
    *tail = rest.substr(i);
    return true;
}

}  // namespace

// Must not call DescribeResource, since that function relies on this one to check TCPIP names. It
// also repeats the blank and tab checks because it can be reached without ParseResourceName's
// screening.
ViStatus ParseTcpipName(const std::string& afterKeyword, ResourceName* out) {
    ViUInt16 board = 0;
    std::string tail;
    // Three characters are the least that can follow the board: the separator and one character of
    // body.
    if (!TakeBoard(afterKeyword, &board, &tail) || tail.size() < 3 || tail.compare(0, 2, "::") != 0)
        return VI_ERROR_INV_RSRC_NAME;
    const std::string body = tail.substr(2);
    if (EndsWithNoCase(body, "::SOCKET")) {
        const std::string hostPort = body.substr(0, body.size() - 8);
        // The port is the last field, so that a bare IPv6 host may itself contain "::".
        const size_t sep = hostPort.rfind("::");
        if (sep == std::string::npos) return VI_ERROR_INV_RSRC_NAME;
        // "fe80::1::5025" splits into host "fe80::1" and port 5025.
        std::string host = hostPort.substr(0, sep);
        uint32_t port = 0;
        if (!ParseDecimal(hostPort.substr(sep + 2), 65535, &port) || port == 0) return VI_ERROR_INV_RSRC_NAME;
        // The canonical name keeps the host as typed, brackets included, while the host used for
        // connecting loses them.
        std::string written = host;
        if (!host.empty() && host.front() == '[') {
            if (host.size() < 3 || host.back() != ']') return VI_ERROR_INV_RSRC_NAME;
            host = host.substr(1, host.size() - 2);
        }
        // Runs after the outer brackets are gone, so any bracket still present is a stray one.
        if (host.empty() || host.find_first_of("[] \t/") != std::string::npos) return VI_ERROR_INV_RSRC_NAME;
        out->kind = ResourceKind::kTcpSocket;
        out->board = board;
        out->host = host;
        out->port = static_cast<ViUInt16>(port);
        out->canonical = "TCPIP" + std::to_string(board) + "::" + written + "::" + std::to_string(port) + "::SOCKET";
        return VI_SUCCESS;
    }
    // A LAN instrument: host [::device name] [::INSTR].
    std::string instr = body;
    if (EndsWithNoCase(instr, "::INSTR")) instr = instr.substr(0, instr.size() - 7);
    if (instr.empty() || instr.find_first_of(" \t") != std::string::npos) return VI_ERROR_INV_RSRC_NAME;
    std::string host;
    std::string written;
    std::string device;
    // An IPv6 host needs its brackets in this form: without them the first "::" ends the host and
    // the rest is taken as the device name.
    if (instr.front() == '[') {
        const size_t close = instr.find(']');
        // The closing bracket must be at index 2 or later, which refuses "[]".
        if (close == std::string::npos || close < 2) return VI_ERROR_INV_RSRC_NAME;
        written = instr.substr(0, close + 1);
        host = instr.substr(1, close - 1);
        const std::string after = instr.substr(close + 1);
        if (!after.empty() && (after.size() < 3 || after.compare(0, 2, "::") != 0)) return VI_ERROR_INV_RSRC_NAME;
        if (!after.empty()) device = after.substr(2);
    } else {
        const size_t sep = instr.find("::");
        written = host = instr.substr(0, sep);
        if (sep != std::string::npos) device = instr.substr(sep + 2);
    }
    if (host.empty() || host.find_first_of("[]/") != std::string::npos) return VI_ERROR_INV_RSRC_NAME;
    if (device.find("::") != std::string::npos) return VI_ERROR_INV_RSRC_NAME;
    if (!device.empty() && device.find_first_of("[]") != std::string::npos) return VI_ERROR_INV_RSRC_NAME;
    if (device.empty() && instr.size() > written.size()) return VI_ERROR_INV_RSRC_NAME;  // "host::"
    // HiSLIP: hislip<n>[,port]; the sub-address goes to the server as written.
    if (StartsWithNoCase(device, "hislip")) {
        // For "hislip0,4881" the port is 4881 and deviceName is "hislip0", but the canonical name
        // keeps "hislip0,4881" so that parsing it again gives the same port. Without a comma,
        // substr up to npos takes the whole device.
        const size_t comma = device.find(',');
        uint32_t port = 4880;
        if (comma != std::string::npos && (!ParseDecimal(device.substr(comma + 1), 65535, &port) || port == 0))
            return VI_ERROR_INV_RSRC_NAME;
        const std::string sub = device.substr(0, comma);
        if (sub.find_first_of(", \t") != std::string::npos) return VI_ERROR_INV_RSRC_NAME;
        out->kind = ResourceKind::kHislip;
        out->board = board;
        out->host = host;
        out->port = static_cast<ViUInt16>(port);
        out->deviceName = sub;
        out->canonical = "TCPIP" + std::to_string(board) + "::" + written + "::" + device + "::INSTR";
        return VI_SUCCESS;
    }
    if (device.empty()) device = "inst0";
    out->kind = ResourceKind::kVxi11;
    out->board = board;
    out->host = host;
    out->port = 0;
    out->deviceName = device;
    out->canonical = "TCPIP" + std::to_string(board) + "::" + written + "::" + device + "::INSTR";
    return VI_SUCCESS;
}

namespace {

// Accepts a board number or a device path right after the keyword, each with an optional
// "::INSTR". A bare "ASRL" leaves the board at 0 and so ends as not found, not as malformed.
ViStatus ParseSerial(const std::string& afterKeyword, ResourceName* out) {
    std::string body = afterKeyword;
    if (EndsWithNoCase(body, "::INSTR")) body = body.substr(0, body.size() - 7);
    if (!body.empty() && body.front() == '/') {
        // The path must name something below /dev/, and the prefix is compared case-sensitively,
        // unlike the keywords.
        if (body.size() <= 5 || body.compare(0, 5, "/dev/") != 0 || body.find("::") != std::string::npos ||
            body.find_first_of(" \t") != std::string::npos)
            return VI_ERROR_INV_RSRC_NAME;
        out->kind = ResourceKind::kSerial;
        out->board = 0;
        out->devicePath = body;
        out->canonical = "ASRL" + body + "::INSTR";
        return VI_SUCCESS;
    }
    uint32_t board = 0;
    if (!body.empty() && !ParseDecimal(body, 0xFFFF, &board)) return VI_ERROR_INV_RSRC_NAME;
    // Board n is /dev/ttyS(n-1); board 0 names no port.
    if (board == 0) return VI_ERROR_RSRC_NFOUND;
    out->kind = ResourceKind::kSerial;
    out->board = static_cast<ViUInt16>(board);
    // "ASRL3" opens /dev/ttyS2 but is still reported as "ASRL3::INSTR".
    out->devicePath = "/dev/ttyS" + std::to_string(board - 1);
    out->canonical = "ASRL" + std::to_string(board) + "::INSTR";
    return VI_SUCCESS;
}

// Never succeeds: a good name, such as "GPIB0::5::3::INSTR", ends in VI_ERROR_RSRC_NFOUND. Primary
// and secondary addresses both run from 0 to 30.
ViStatus CheckGpib(const std::string& afterKeyword) {
    ViUInt16 board = 0;
    std::string tail;
    if (!TakeBoard(afterKeyword, &board, &tail) || tail.size() < 3 || tail.compare(0, 2, "::") != 0)
        return VI_ERROR_INV_RSRC_NAME;
    std::vector<std::string> parts = SplitResourceFields(tail.substr(2));
    if (parts.size() == 1 && EqualsNoCase(parts[0], "INTFC")) return VI_ERROR_RSRC_NFOUND;
    // The class is dropped only when something stands before it, so in "GPIB::INSTR" the word is
    // read as an address and refused.
    if (parts.size() > 1 && EqualsNoCase(parts.back(), "INSTR")) parts.pop_back();
    uint32_t addr = 0;
    if (parts.empty() || parts.size() > 2) return VI_ERROR_INV_RSRC_NAME;
    for (const auto& p : parts)
        if (!ParseDecimal(p, 30, &addr)) return VI_ERROR_INV_RSRC_NAME;
    return VI_ERROR_RSRC_NFOUND;
}

ViStatus CheckUsbShape(const std::string& afterKeyword) {
    ViUInt16 board = 0;
    std::string tail;
    if (!TakeBoard(afterKeyword, &board, &tail) || tail.size() < 3 || tail.compare(0, 2, "::") != 0)
        return VI_ERROR_INV_RSRC_NAME;
    std::vector<std::string> parts = SplitResourceFields(tail.substr(2));
    // Vendor, product and serial number are required, so a class word is looked for only from the
    // fourth field on. With exactly three fields the third is the serial number, whatever it says.
    if (parts.size() > 3 && (EqualsNoCase(parts.back(), "INSTR") || EqualsNoCase(parts.back(), "RAW")))
        parts.pop_back();
    if (parts.size() < 3 || parts.size() > 4 || HasEmptyPart(parts)) return VI_ERROR_INV_RSRC_NAME;
    if (!ParseUsbId(parts[0]) || !ParseUsbId(parts[1])) return VI_ERROR_INV_RSRC_NAME;
    uint32_t intf = 0;
    if (parts.size() == 4 && !ParseDecimal(parts[3], 255, &intf)) return VI_ERROR_INV_RSRC_NAME;
    return VI_SUCCESS;
}

// USB INSTR: the fields and the canonical name (ids as 0x-hex) as the resource list writes them.
ViStatus ParseUsb(const std::string& text, ResourceName* out) {
    // The shape check runs first, so ids wider than 16 bits are refused before the casts below
    // could cut them.
    const ViStatus shape = CheckUsbShape(text.substr(3));
    if (shape < 0) return shape;
    ResourceInfo info;
    if (DescribeResource(text, &info) < 0) return VI_ERROR_INV_RSRC_NAME;
    if (info.rsrcClass != "INSTR") return VI_ERROR_RSRC_NFOUND;  // RAW is not served
    out->kind = ResourceKind::kUsb;
    out->board = info.intfNum;
    out->usbVendor = static_cast<ViUInt16>(info.usbManfId);
    out->usbProduct = static_cast<ViUInt16>(info.usbModelCode);
    out->usbSerial = info.usbSerial;
    // Stays -1 when the name gives no interface, which leaves the choice to whoever opens the
    // device.
    out->usbInterface = static_cast<int>(info.usbInterface);
    out->canonical = info.canonical;
    return VI_SUCCESS;
}

// VXI, GPIB-VXI and PXI: only the general shape is checked, since none of them is served.
ViStatus CheckOtherBus(const std::string& afterKeyword) {
    ViUInt16 board = 0;
    std::string tail;
    if (!TakeBoard(afterKeyword, &board, &tail) || tail.size() < 3 || tail.compare(0, 2, "::") != 0)
        return VI_ERROR_INV_RSRC_NAME;
    if (tail.find_first_of(" \t") != std::string::npos) return VI_ERROR_INV_RSRC_NAME;
    return HasEmptyPart(SplitResourceFields(tail.substr(2))) ? VI_ERROR_INV_RSRC_NAME : VI_ERROR_RSRC_NFOUND;
}

}  // namespace

// The result has at least one element, even for empty input, so callers may use back() without a
// test. "a::::b" gives "a", "" and "b", and a trailing "::" gives a last empty field.
std::vector<std::string> SplitResourceFields(const std::string& s) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t pos = s.find("::", start);
        if (pos == std::string::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, pos - start));
        start = pos + 2;
    }
}

// Fields that a class does not use keep what out already held, so pass a freshly constructed
// ResourceName.
ViStatus ParseResourceName(const std::string& text, ResourceName* out) {
    if (text.empty() || text.size() > 1024) return VI_ERROR_INV_RSRC_NAME;
    // The cast keeps bytes above 0x7F from turning negative where char is signed, which would
    // refuse them as control characters.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return VI_ERROR_INV_RSRC_NAME;
    if (StartsWithNoCase(text, "TCPIP")) {
        // One grammar with viParseRsrcEx: a name that one refuses the other refuses too.
        ResourceInfo info;
        if (DescribeResource(text, &info) < 0) return VI_ERROR_INV_RSRC_NAME;
        return ParseTcpipName(text.substr(5), out);
    }
    if (StartsWithNoCase(text, "ASRL")) return ParseSerial(text.substr(4), out);
    // Has to come before the GPIB test, which matches this keyword too; CheckGpib would then see
    // "-VXI" where it expects a board or "::" and call a good name malformed.
    if (StartsWithNoCase(text, "GPIB-VXI")) return CheckOtherBus(text.substr(8));
    if (StartsWithNoCase(text, "GPIB")) return CheckGpib(text.substr(4));
    if (StartsWithNoCase(text, "USB")) return ParseUsb(text, out);
    if (StartsWithNoCase(text, "VXI")) return CheckOtherBus(text.substr(3));
    if (StartsWithNoCase(text, "PXI")) return CheckOtherBus(text.substr(3));
    return VI_ERROR_INV_RSRC_NAME;
}

}  // namespace zxvisa
