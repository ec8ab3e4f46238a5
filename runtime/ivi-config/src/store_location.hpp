// Where stores are found: the process default comes from the environment, the master store
// lies in the data directory next to this library, in the build tree as after installation.
#pragma once

#include <string>

namespace ivicfg {

// IVI_CONFIG_STORE when set, else empty.
std::string ProcessDefaultLocation();

// <dir of this library>/<lib-to-datadir>/ivi/IviConfigurationStore.json, normalized.
std::string MasterLocation();

}  // namespace ivicfg
