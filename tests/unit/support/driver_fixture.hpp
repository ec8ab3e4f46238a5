// Shared helpers of the driver's unit tests: a fixture that resets the platform doubles, and
// short ways to open sessions and reach their objects.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "call_log.hpp"
#include "config_double.hpp"
#include "instrument/zx4127_driver_session.hpp"
#include "ivi_session.h"
#include "session_double.hpp"
#include "visa_double.hpp"

namespace testsupport {

// The object bound to an open session number.
inline zx4127::ZX4127DriverSession* Object(ViSession vi) {
    ViAddr data = VI_NULL;
    IviSession_GetDataPtr(vi, &data);
    return static_cast<zx4127::ZX4127DriverSession*>(static_cast<nrt::DriverSession*>(data));
}

inline std::string RecordedDescription(ViSession vi) { return doubles::session::Error(vi).description; }
inline ViStatus RecordedCode(ViSession vi) { return doubles::session::Error(vi).code; }

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override { doubles::Reset(); }
    void TearDown() override {
        for (ViSession vi : open_) ZX4127_close(vi);
    }

    // Opens a session and keeps it for closing; fails the test when opening fails.
    ViSession Open(const std::string& resource, const std::string& options, ViBoolean idQuery = VI_TRUE,
                   ViBoolean reset = VI_FALSE) {
        ViSession vi = 0;
        const ViStatus status =
            ZX4127_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), idQuery, reset, options.c_str(), &vi);
        EXPECT_GE(status, VI_SUCCESS) << "opening " << resource << " with '" << options << "'";
        if (vi != 0) open_.push_back(vi);
        return vi;
    }
    ViSession OpenSimulated(const std::string& options = "Simulate=1") { return Open("ZX4127-SIM", options); }

    // The log position now; CallsSince / WritesSince give what came after it.
    std::size_t Mark() const { return doubles::Calls().size(); }
    std::size_t WriteMark() const { return doubles::visa::Writes().size(); }
    static std::vector<doubles::Call> CallsSince(std::size_t mark) {
        const auto calls = doubles::Calls();
        return std::vector<doubles::Call>(calls.begin() + static_cast<long>(std::min(mark, calls.size())), calls.end());
    }
    static std::vector<std::string> NamesSince(std::size_t mark) {
        std::vector<std::string> names;
        for (const auto& call : CallsSince(mark)) names.push_back(call.function);
        return names;
    }
    static std::vector<std::string> WritesSince(std::size_t mark) {
        const auto writes = doubles::visa::Writes();
        return std::vector<std::string>(writes.begin() + static_cast<long>(std::min(mark, writes.size())),
                                        writes.end());
    }

    // Forgets a session the test closed itself.
    void Forget(ViSession vi) { open_.erase(std::remove(open_.begin(), open_.end(), vi), open_.end()); }

    std::vector<ViSession> open_;
};

}  // namespace testsupport
