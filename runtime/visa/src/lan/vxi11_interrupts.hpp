// The interrupt channel of VXI-11: an RPC server the library runs for the instruments,
// which call device_intr_srq on it. One thread per process, started with the first
// registration and ended (descriptors closed) with the last; one listening socket per local
// address that links use, so the instrument reaches us on the address it already talks to.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "transport/transport.hpp"

namespace zxvisa {

class InterruptServer {
public:
    struct Registration {
        uint64_t id = 0;
        uint16_t port = 0;            // where the server listens, for create_intr_chan
        std::vector<uint8_t> handle;  // for device_enable_srq: names this registration, unguessable
    };

    // localAddress: the numeric IPv4 address of the link's own end; peerAddress: the
    // instrument's. Only the instrument's address may connect, and each device_intr_srq it
    // sends carrying the handle raises VI_EVENT_SERVICE_REQ on the sink.
    static ViStatus Register(const std::string& localAddress, const std::string& peerAddress,
                             const std::weak_ptr<EventSink>& sink, Registration* out);
    // After this returns the sink is never called again for this registration.
    static void Unregister(uint64_t id);
};

}  // namespace zxvisa
