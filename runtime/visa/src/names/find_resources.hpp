// viFindRsrc: which resources exist and match an expression, and the find list that hands
// them out one by one.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "vi_visa.h"
#include "core/visa_object.hpp"

namespace zxvisa {

// The canonical names of every resource that matches: serial ports (when the pattern can
// match "ASRL"), VXI-11 instruments answering a broadcast (when it can match "TCPIP"), then
// the static entries, without repeats. VI_ERROR_INV_EXPR for a malformed expression.
ViStatus FindResources(const std::string& expression, std::vector<std::string>* names);

class FindList final : public VisaObject {
public:
    explicit FindList(std::vector<std::string> names) : names_(std::move(names)) {}
    // The next name, or VI_ERROR_RSRC_NFOUND after the last.
    ViStatus Next(std::string* name);
    ViStatus GetAttribute(ViAttr, AttrValue*) override { return VI_ERROR_NSUP_ATTR; }
    ViStatus SetAttribute(ViAttr, ViAttrState) override { return VI_ERROR_NSUP_ATTR; }
    ViStatus Close() override { return VI_SUCCESS; }

private:
    std::mutex mutex_;
    const std::vector<std::string> names_;
    size_t next_ = 1;  // viFindRsrc hands out the first name itself
};

}  // namespace zxvisa
