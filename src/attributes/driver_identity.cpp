// The driver's constant identity.
#include "nrt/driver_identity.hpp"

namespace nrt {

const DriverIdentity& Identity() {
    // Constant-initialised, so it is usable while other tables are built at library load.
    static constexpr DriverIdentity identity{
        "ZX4127",                         // prefix
        "Vantorix",                       // vendor
        "ZX4127 IVI-C DMM Class Driver",  // description
        "1.0.0",                          // revision
        "Configure,Measure,Trigger",      // group capabilities
        "ZX4127",                         // default simulated model
        4,                                // IviDmm class version implemented, major
        1,                                // and minor
        "ZX4127, ZX4127E",                // supported models
    };
    return identity;
}

}  // namespace nrt
