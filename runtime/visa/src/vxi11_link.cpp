#include "vxi11_link.h"

#include "vi_visa.h"

namespace zxvisa {

ViStatus Vxi11Link::Open(const std::string&, const std::string&, const Deadline&, std::unique_ptr<Transport>*) {
    return VI_ERROR_RSRC_NFOUND;
}

}  // namespace zxvisa
