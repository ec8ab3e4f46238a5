// Helpers of the end-to-end tests: the driver deliverable through its public header only.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ZX4127.h"
#include "support/links.hpp"
#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

using zxtest::ReadFile;
using zxtest::SimulatorProcess;
using zxtest::TempDir;

// The classes of resource the end-to-end set runs over (tests/support/links.hpp): each test of
// the set that is written for "a link" runs once per row.
using zxtest::Link;
using zxtest::ResourceOf;
using zxtest::StartSimulator;
inline const std::vector<Link> kLinks = zxtest::EndToEndLinks();  // the gateway row too
// The rows whose line carries a status byte, device clear and service requests of its own.
inline const std::vector<Link> kInstrumentLinks = zxtest::InstrumentLinks();
inline std::string LinkName(const ::testing::TestParamInfo<Link>& info) { return zxtest::LinkTestName(info); }

inline std::string StringAttribute(ViSession vi, ViAttr id) {
    char buffer[512] = {};
    const ViStatus status = ZX4127_GetAttributeViString(vi, "", id, sizeof buffer, buffer);
    EXPECT_GE(status, VI_SUCCESS) << "attribute " << id;
    return buffer;
}

inline std::string LastError(ViSession vi) {
    ViStatus code = 0;
    char text[1024] = {};
    ZX4127_GetError(vi, &code, sizeof text, text);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(code));
    return std::string(hex) + " " + text;
}

inline ViSession OpenOrFail(const std::string& resource, const std::string& options, ViBoolean idQuery = VI_TRUE,
                            ViBoolean reset = VI_FALSE) {
    ViSession vi = 0;
    const ViStatus status =
        ZX4127_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), idQuery, reset, options.c_str(), &vi);
    EXPECT_GE(status, VI_SUCCESS) << resource << " '" << options << "': " << LastError(VI_NULL);
    return vi;
}

}  // namespace e2e
