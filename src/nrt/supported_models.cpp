#include "nrt/supported_models.hpp"

#include "nrt/driver_identity.hpp"
#include "nrt/text.hpp"

namespace nrt {

SupportedModelTable BuildSupportedModelMap(std::string_view modelList, std::string_view prefix) {
    SupportedModelTable table;
    for (std::string_view model : SplitList(modelList)) table[std::string(model)] = std::string(prefix);
    return table;
}

const SupportedModelTable& SupportedModelMap() {
    // Thread-safe one-time construction; the identity it reads is a constant of the driver.
    static const SupportedModelTable table = BuildSupportedModelMap(Identity().supportedModels, Identity().prefix);
    return table;
}

}  // namespace nrt

namespace {
// Build the table while the library loads, so no exported call ever races its construction.
[[maybe_unused]] const nrt::SupportedModelTable& kBuiltAtLoad = nrt::SupportedModelMap();
}  // namespace
