// What a session number stands for: a resource-manager session or an instrument session.
#pragma once

#include <atomic>

#include "core/attributes.hpp"
#include "vi_types.h"

namespace zxvisa {

class VisaObject {
public:
    virtual ~VisaObject() = default;
    virtual ViStatus GetAttribute(ViAttr attribute, AttrValue* value) = 0;
    virtual ViStatus SetAttribute(ViAttr attribute, ViAttrState value) = 0;
    // Releases the object's resources; calls already inside it return promptly.
    virtual ViStatus Close() = 0;
};

// The resource manager owns no I/O; the sessions opened from it are tracked by the table.
class ResourceManager final : public VisaObject {
public:
    ViStatus GetAttribute(ViAttr attribute, AttrValue* value) override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus Close() override { return VI_SUCCESS; }

private:
    std::atomic<ViUInt32> timeoutMs_{2000};
    std::atomic<uintptr_t> userData_{0};
};

}  // namespace zxvisa
