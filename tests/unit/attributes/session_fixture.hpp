// A fixture that resets the platform doubles and opens driver sessions through the public API.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZX4127.h"
#include "call_log.hpp"
#include "session_double.hpp"
#include "visa_double.hpp"

namespace attributes_test {

// A number the session services never hand out during these tests.
constexpr ViSession kUnknownSession = 0x7FFF0001;

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { doubles::Reset(); }

    void TearDown() override {
        for (ViSession vi : opened_) {
            EXPECT_EQ(0, doubles::session::LockDepth(vi)) << "session " << vi << " left locked";
            ZX4127_close(vi);
        }
    }

    ViSession Open(const char* resource, const char* options) {
        ViSession vi = VI_NULL;
        const ViStatus status = ZX4127_InitWithOptions(const_cast<ViRsrc>(resource), VI_TRUE, VI_FALSE, options, &vi);
        EXPECT_EQ(VI_SUCCESS, status) << resource << " / " << options;
        if (vi != VI_NULL) opened_.push_back(vi);
        return vi;
    }

    ViSession OpenSimulated() { return Open("ZX4127-SIM", "Simulate=1"); }
    // Opened on the VISA double, whose default responder answers the identity query.
    ViSession OpenInstrument(const char* options = "") { return Open(kInstrumentResource, options); }

    // Reads a string attribute through the entry point with a generous buffer.
    static std::string ReadString(ViSession vi, ViAttr id, ViStatus* status = nullptr) {
        ViChar buffer[512] = "<untouched>";
        const ViStatus s = ZX4127_GetAttributeViString(vi, "", id, sizeof buffer, buffer);
        if (status) *status = s;
        return buffer;
    }

    static ViBoolean ReadBoolean(ViSession vi, ViAttr id) {
        ViBoolean value = 0x55;
        EXPECT_EQ(VI_SUCCESS, ZX4127_GetAttributeViBoolean(vi, "", id, &value)) << id;
        return value;
    }

    static constexpr const char* kInstrumentResource = "TCPIP::192.0.2.7::5025::SOCKET";

private:
    std::vector<ViSession> opened_;
};

}  // namespace attributes_test
