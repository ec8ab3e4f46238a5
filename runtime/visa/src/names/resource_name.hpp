// Parses VISA resource names into what a transport needs to open the resource.
#pragma once

#include <string>
#include <vector>

#include "vi_types.h"

namespace zxvisa {

enum class ResourceKind { kTcpSocket, kSerial, kVxi11, kHislip, kUsb };

struct ResourceName {
    ResourceKind kind = ResourceKind::kTcpSocket;
    ViUInt16 board = 0;
    std::string host;         // TCP: the host as written, IPv6 brackets removed
    ViUInt16 port = 0;        // TCP; HiSLIP: 4880 unless the name gives one
    std::string deviceName;   // VXI-11: the device name sent in create_link (inst0 when absent);
                              // HiSLIP: the sub-address sent in Initialize (hislip0)
    std::string devicePath;   // serial: the tty to open
    ViUInt16 usbVendor = 0;   // USB: manufacturer id, model code, serial number (compared
    ViUInt16 usbProduct = 0;  // exactly) and interface number (-1: the first USBTMC one)
    std::string usbSerial;
    int usbInterface = -1;
    std::string canonical;  // the name reported by VI_ATTR_RSRC_NAME
};

// VI_SUCCESS for names we can open; VI_ERROR_RSRC_NFOUND for well-formed names of
// classes this library does not serve (GPIB, USB RAW, ...); VI_ERROR_INV_RSRC_NAME
// for anything malformed.
ViStatus ParseResourceName(const std::string& text, ResourceName* out);

// The TCPIP part of ParseResourceName, on what follows the keyword, without the check that
// viParseRsrcEx accepts the name too (that check calls this).
ViStatus ParseTcpipName(const std::string& afterKeyword, ResourceName* out);

// The "::"-separated fields of a name body, empty fields kept (the caller rejects them).
std::vector<std::string> SplitResourceFields(const std::string& s);

}  // namespace zxvisa
