// The transport factory: which line a resource name opens, and what the open reserves in this
// process until the session closes (one session per USB device).
#pragma once

#include <memory>

#include "names/resource_name.hpp"
#include "transport/transport.hpp"
#include "vi_types.h"

namespace zxvisa {

// Opens the line of name within openTimeoutMs (0: the default of 2000 ms): the TCP socket, the
// VXI-11 link, the HiSLIP session, the tty or the USBTMC interface. *out receives the
// transport on success and is left alone on failure (nothing stays open or reserved). Answers
// what the transport's open answers: VI_ERROR_RSRC_NFOUND, VI_ERROR_RSRC_BUSY (a USB device
// another session of this process has, a busy tty), VI_ERROR_TMO, VI_ERROR_SYSTEM_ERROR, ...
ViStatus OpenTransport(const ResourceName& name, ViUInt32 openTimeoutMs, std::unique_ptr<Transport>* out);

// Gives back what OpenTransport reserved for name (the claim on a USB device); called once the
// session's transport has been closed.
void ReleaseTransport(const ResourceName& name);

}  // namespace zxvisa
