// Helpers of the end-to-end tests: the driver deliverable through its public header only.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "ZX4127.h"
#include "support/simulator_process.hpp"
#include "support/temp_dir.hpp"

namespace e2e {

using zxtest::ReadFile;
using zxtest::SimulatorProcess;
using zxtest::TempDir;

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
