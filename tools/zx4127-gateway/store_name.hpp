// A logical name (or driver session name) of the IVI configuration store, as the resource
// that its hardware asset names: so that a gateway, or its systemd unit's instance, can be
// given the name the lab already uses.
#pragma once

#include <string>

namespace zxgw {

// The I/O resource descriptor of the store's driver session `name` (logical names first),
// from the store the configuration server loads for this process (IVI_CONFIG_STORE, else
// the master store). False, with `why`, when the store has no such session or the session
// no resource; the caller then uses `name` as it stands (a resource name, or an alias).
bool ResolveStoreName(const std::string& name, std::string& resource, std::string& why);

}  // namespace zxgw
