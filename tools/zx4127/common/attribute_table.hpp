// The driver's 32 attributes by name, as the public header lists them, so that users can
// name them ("range", "TRIGGER_SOURCE") instead of remembering their ids.
#pragma once

#include <string>
#include <vector>

#include "ZX4127.h"

namespace zxcli {

enum class AttributeType { Boolean, Int32, Real64, String };

struct AttributeEntry {
    const char* name;  // the header's name without the ZX4127_ATTR_ prefix
    ViAttr id;
    AttributeType type;
    bool writable;
};

const std::vector<AttributeEntry>& Attributes();

// A name (any case, with or without the ZX4127_ATTR_ prefix) or a decimal id; null when unknown.
const AttributeEntry* FindAttribute(const std::string& nameOrId);

const char* TypeName(AttributeType type);

}  // namespace zxcli
