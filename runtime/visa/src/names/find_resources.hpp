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
// match "ASRL"), LAN instruments answering a VXI-11 broadcast or announced by mDNS (when it
// can match "TCPIP"; what the announcements say is remembered, see DiscoveredDetails), USB
// instruments, then the static entries, without repeats. VI_ERROR_INV_EXPR for a malformed expression.
ViStatus FindResources(const std::string& expression, std::vector<std::string>* names);

// The names of one find, handed out one by one. What an mDNS announcement said of each name
// (its TXT identity) is taken when the list is made: VI_ATTR_MANF_NAME and VI_ATTR_MODEL_NAME
// of the list answer for the name handed out last, "" for a name no announcement described.
class FindList final : public VisaObject {
public:
    explicit FindList(std::vector<std::string> names);
    // The next name, or VI_ERROR_RSRC_NFOUND after the last.
    ViStatus Next(std::string* name);
    ViStatus GetAttribute(ViAttr attribute, AttrValue* value) override;
    ViStatus SetAttribute(ViAttr attribute, ViAttrState value) override;
    ViStatus Close() override { return VI_SUCCESS; }

private:
    struct Identity {
        std::string manufacturer;
        std::string model;
    };
    std::mutex mutex_;
    const std::vector<std::string> names_;
    std::vector<Identity> identities_;  // one per name
    size_t next_ = 1;                   // viFindRsrc hands out the first name itself
};

}  // namespace zxvisa
