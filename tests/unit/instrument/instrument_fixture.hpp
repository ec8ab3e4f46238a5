// A session opened through the public API, on the VISA double or in simulation, with the
// traffic of the open itself set aside so that tests see only what their calls send.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZX4127.h"
#include "call_log.hpp"
#include "session_double.hpp"
#include "visa_double.hpp"

namespace instrument_tests {

constexpr const char* kLanResource = "TCPIP::1.2.3.4::5025::SOCKET";
constexpr const char* kGpibResource = "GPIB0::5::INSTR";
constexpr const char* kSerialResource = "ASRL1::INSTR";

class InstrumentTest : public ::testing::Test {
protected:
    void SetUp() override { doubles::Reset(); }

    void TearDown() override { CloseSession(); }

    // Every call, failed or not, must have released the session lock by now.
    void CloseSession() {
        if (vi_ == VI_NULL) return;
        EXPECT_EQ(doubles::session::LockDepth(vi_), 0) << "a call left the session locked";
        EXPECT_EQ(ZX4127_close(vi_), VI_SUCCESS);
        vi_ = VI_NULL;
    }

    ViSession OpenSimulated(const std::string& options = "Simulate=1") { return Open("ZX4127-SIM", options); }

    ViSession OpenInstrument(const std::string& resource = kLanResource, const std::string& options = "") {
        return Open(resource, options);
    }

    // Writes and calls from now on.
    void Mark() {
        writesAtMark_ = doubles::visa::Writes().size();
        callsAtMark_ = doubles::Calls().size();
    }
    std::vector<std::string> Writes() const {
        const auto all = doubles::visa::Writes();
        return {all.begin() + static_cast<std::ptrdiff_t>(writesAtMark_), all.end()};
    }
    std::vector<doubles::Call> CallsOf(const std::string& function) const {
        const auto all = doubles::Calls();
        std::vector<doubles::Call> picked;
        for (std::size_t i = callsAtMark_; i < all.size(); ++i)
            if (all[i].function == function) picked.push_back(all[i]);
        return picked;
    }
    // The values given to viSetAttribute for one attribute, in order.
    std::vector<std::string> AttributeSets(ViAttr attribute) const {
        std::vector<std::string> values;
        for (const auto& call : CallsOf("viSetAttribute"))
            if (call.args.at(1) == doubles::Hex(attribute)) values.push_back(call.args.at(2));
        return values;
    }
    // The VISA instrument session the driver opened: the one it set the I/O time-out on.
    ViSession InstrumentSession() const { return instrument_; }

    ViSession vi_ = VI_NULL;

private:
    ViSession Open(const std::string& resource, const std::string& options) {
        const ViStatus status =
            ZX4127_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_FALSE, VI_FALSE, options.c_str(), &vi_);
        EXPECT_EQ(status, VI_SUCCESS) << "opening " << resource << " with \"" << options << "\"";
        for (const auto& call : doubles::Calls())
            if (call.function == "viSetAttribute" && call.args.at(1) == doubles::Hex(VI_ATTR_TMO_VALUE))
                instrument_ = static_cast<ViSession>(std::stoul(call.args.at(0)));
        Mark();
        return vi_;
    }

    std::size_t writesAtMark_ = 0;
    std::size_t callsAtMark_ = 0;
    ViSession instrument_ = 0;
};

}  // namespace instrument_tests
