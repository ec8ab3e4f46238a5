// The models the driver supports, keyed by model name (byte order), valued by the prefix.
#pragma once

#include <map>
#include <string>

namespace nrt {

using SupportedModelTable = std::map<std::string, std::string>;

const SupportedModelTable& SupportedModelMap();

// Builds the table from a comma-separated list: each piece stripped, each a key with `prefix`.
SupportedModelTable BuildSupportedModelMap(std::string_view modelList, std::string_view prefix);

}  // namespace nrt
