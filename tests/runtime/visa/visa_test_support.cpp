#include "visa_test_support.h"

namespace visatest {

OpenSession::OpenSession(const std::string& resource, ViUInt32 openTimeout) {
    status = viOpenDefaultRM(&rm);
    if (status < 0) return;
    status = viOpen(rm, resource.c_str(), VI_NO_LOCK, openTimeout, &vi);
}

OpenSession::~OpenSession() {
    if (rm != VI_NULL) viClose(rm);
}

ViUInt32 GetU32(ViSession vi, ViAttr attr) {
    ViUInt32 v = 0xDEADBEEF;
    viGetAttribute(vi, attr, &v);
    return v;
}

ViUInt16 GetU16(ViSession vi, ViAttr attr) {
    ViUInt16 v = 0xBEEF;
    viGetAttribute(vi, attr, &v);
    return v;
}

std::string GetString(ViSession vi, ViAttr attr) {
    char buf[256] = {};
    if (viGetAttribute(vi, attr, buf) < 0) return "<error>";
    return buf;
}

}  // namespace visatest
