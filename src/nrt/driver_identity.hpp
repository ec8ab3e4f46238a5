// The constant identity of the driver. The framework reads it (the software module's name in
// the configuration store, the default simulated model); the driver defines its values.
#pragma once

#include <string_view>

#include "vi_types.h"

namespace nrt {

struct DriverIdentity {
    std::string_view prefix;
    std::string_view vendor;
    std::string_view description;
    std::string_view revision;
    std::string_view groupCapabilities;
    std::string_view defaultSimulatedModel;
    ViInt32 classSpecMajorVersion;
    ViInt32 classSpecMinorVersion;
    std::string_view supportedModels;  // comma-separated, as the models table is built from it
};

const DriverIdentity& Identity();

}  // namespace nrt
