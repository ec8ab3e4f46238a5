// Turns a store file into a validated StoreContent. Everything a reader could trip over
// (types, ranges, duplicate names, references between objects) is checked here, once.
#pragma once

#include <memory>
#include <string>

#include "store_model.hpp"
#include "vi_types.h"

namespace ivicfg {

// On failure returns IVICONFIG_ERROR_DESERIALIZE_FAILED and sets `error` to a message that
// names the file and tells its editor what to fix.
ViStatus LoadStoreFile(const std::string& location, std::shared_ptr<const StoreContent>& content, std::string& error);

// The same for text already in memory; `location` only labels the messages.
ViStatus ParseStoreText(const std::string& text, const std::string& location, StoreContent& content,
                        std::string& error);

}  // namespace ivicfg
