// TCPIP::host[::device]::INSTR over VXI-11: a link on the instrument's core channel.
#ifndef ZX_VISA_VXI11_LINK_H
#define ZX_VISA_VXI11_LINK_H

#include <memory>
#include <string>

#include "transport.h"

namespace zxvisa {

class Vxi11Link {
public:
    static ViStatus Open(const std::string& host, const std::string& device, const Deadline& deadline,
                         std::unique_ptr<Transport>* out);
};

}  // namespace zxvisa

#endif
