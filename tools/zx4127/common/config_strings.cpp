#include "common/config_strings.hpp"

#include <vector>

namespace zxcli {

namespace {

// Most values (names, paths, DriverSetups) fit at once; a longer one costs one more call.
constexpr ViInt32 kFirstSize = 256;
constexpr int kMaxTries = 3;

}  // namespace

ViStatus ReadConfigString(const ConfigStringGetter& get, std::string& value) {
    value.clear();
    std::vector<ViChar> buffer(static_cast<std::size_t>(kFirstSize), '\0');
    for (int attempt = 0; attempt < kMaxTries; ++attempt) {
        const ViStatus status = get(static_cast<ViInt32>(buffer.size()), buffer.data());
        if (status < VI_SUCCESS) return status;
        const bool fits = status == VI_SUCCESS || status <= static_cast<ViStatus>(buffer.size());
        if (fits || attempt + 1 == kMaxTries) break;
        buffer.assign(static_cast<std::size_t>(status), '\0');
    }
    buffer.back() = '\0';
    value = buffer.data();
    return VI_SUCCESS;
}

}  // namespace zxcli
