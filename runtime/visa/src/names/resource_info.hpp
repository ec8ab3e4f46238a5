// What a resource name says without opening anything: interface type and number, resource
// class, the canonical expanded name and the fields the find filter can compare.
#pragma once

#include <string>

#include "vi_types.h"

namespace zxvisa {

struct ResourceInfo {
    ViUInt16 intfType = 0;  // VI_INTF_*
    ViUInt16 intfNum = 0;
    std::string rsrcClass;  // "INSTR", "SOCKET", "INTFC", "RAW", ...
    std::string canonical;  // keywords upper case, board and defaults filled in
    // Fields of the classes that have them (empty / -1 otherwise).
    std::string host;        // TCPIP, as written (brackets kept for IPv6)
    long port = -1;          // TCPIP SOCKET, or the ",port" of a HiSLIP device name
    std::string deviceName;  // TCPIP INSTR ("inst0" by default)
    long gpibPrimary = -1;
    long gpibSecondary = -1;
    long usbManfId = -1;
    long usbModelCode = -1;
    std::string usbSerial;
    long usbInterface = -1;
};

// VI_SUCCESS for every well-formed name of any interface type, whether or not this library
// can open it; VI_ERROR_INV_RSRC_NAME otherwise. Aliases are not looked up here.
ViStatus DescribeResource(const std::string& text, ResourceInfo* out);

}  // namespace zxvisa
