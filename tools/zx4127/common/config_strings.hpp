// Strings from the configuration server's C API, read whole.
#pragma once

#include <functional>
#include <string>

#include "ivi_config.h"

namespace zxcli {

// One string read of the configuration server (an IviConfig_Get...PropertyViString call):
// it copies what fits into buffer and returns VI_SUCCESS, a failure, or, when the value did not
// fit, the size it needs as a positive status.
using ConfigStringGetter = std::function<ViStatus(ViInt32 bufferSize, ViChar* buffer)>;

// Asks get with a buffer; when the value did not fit, asks again with the size it needs (a few
// times at the most, should the value grow in between), so that value comes whole. Returns
// VI_SUCCESS with value set, or the failure of get with value empty. A value still larger than
// the size get asked for on the last try is returned cut (VI_SUCCESS).
ViStatus ReadConfigString(const ConfigStringGetter& get, std::string& value);

}  // namespace zxcli
