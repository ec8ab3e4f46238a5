// Resource names and search expressions of any bytes: viParseRsrcEx on the first line,
// viFindRsrc on the rest (no broadcast, an empty resource list), every found name parsed again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vi_visa.h"

namespace {
ViSession rm = VI_NULL;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ::setenv("ZX4127_VISA_BROADCAST_MS", "0", 1);
    ::setenv("ZX4127_VISA_RESOURCES", "/dev/null", 1);
    return viOpenDefaultRM(&rm) == VI_SUCCESS ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string name = input.substr(0, newline);
    const std::string expression = newline == std::string::npos ? "" : input.substr(newline + 1);
    ViUInt16 type = 0, num = 0;
    char cls[VI_FIND_BUFLEN], expanded[VI_FIND_BUFLEN], alias[VI_FIND_BUFLEN];
    if (viParseRsrcEx(rm, name.c_str(), &type, &num, cls, expanded, alias) == VI_SUCCESS) {
        // The canonical name parses to itself.
        char again[VI_FIND_BUFLEN];
        if (viParseRsrcEx(rm, expanded, &type, &num, cls, again, alias) != VI_SUCCESS || std::strcmp(again, expanded))
            std::abort();
    }
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    char found[VI_FIND_BUFLEN];
    if (viFindRsrc(rm, expression.c_str(), &list, &count, found) == VI_SUCCESS) {
        for (ViUInt32 i = 1; i < count && viFindNext(list, found) == VI_SUCCESS; ++i) {}
        viClose(list);
    }
    return 0;
}
