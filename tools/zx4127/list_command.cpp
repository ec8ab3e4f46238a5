// zx4127 list: the resources VISA finds, one a line, through the VISA library's own C API
// (the driver's API opens resources but does not search for them).
#include <cstdio>
#include <string>

#include "commands.hpp"
#include "vi_visa.h"

namespace zxcli {
namespace {

// The tool's failure line: what failed, the status in hex, then its text.
void Report(ViObject object, const char* what, ViStatus st) {
    char text[VI_FIND_BUFLEN] = {};
    viStatusDesc(object, st, text);
    std::fprintf(stderr, "zx4127: %s: status 0x%08X: %s\n", what, static_cast<unsigned>(st), text);
}

}  // namespace

int RunList(const std::string& pattern) {
    ViSession rm = VI_NULL;
    ViStatus st = viOpenDefaultRM(&rm);
    if (st < 0) {
        Report(VI_NULL, "viOpenDefaultRM", st);
        return kExitFailure;
    }
    ViFindList list = VI_NULL;
    ViUInt32 count = 0;
    char name[VI_FIND_BUFLEN] = {};
    st = viFindRsrc(rm, pattern.c_str(), &list, &count, name);
    int exitStatus = kExitOk;
    if (st == VI_ERROR_RSRC_NFOUND) {
        // Nothing found is an answer, not a failure: the list is empty.
    } else if (st < 0) {
        Report(rm, ("list \"" + pattern + "\"").c_str(), st);
        exitStatus = st == VI_ERROR_INV_EXPR ? kExitUsage : kExitFailure;
    } else {
        std::printf("%s\n", name);
        for (ViUInt32 i = 1; i < count && viFindNext(list, name) >= 0; ++i) std::printf("%s\n", name);
    }
    viClose(rm);  // closes the find list too
    return exitStatus;
}

}  // namespace zxcli
