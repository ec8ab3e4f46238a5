// --mdns: the simulator announces each transport it serves by multicast DNS service discovery
// (_scpi-raw._tcp, _vxi-11._tcp, _hislip._tcp, the instrument's identity in TXT) and answers
// queries for them as a responder, on port 5353 shared with any other responder of the host.
// Simplified: no probing and no conflict handling (the names carry the serial number), no
// known-answer suppression and no random delay before a shared answer; IPv4 only, as the
// servers themselves.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/dns_wire.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"

namespace zxsim {

struct MdnsService {
    std::string type;  // "_hislip._tcp"
    int port = 0;
};

struct MdnsOptions {
    std::string bindAddress;  // the servers' address; 0.0.0.0 announces on every interface
    std::vector<MdnsService> services;
    std::string manufacturer, model, serialNumber, firmware;
};

class MdnsResponder {
public:
    explicit MdnsResponder(EventLoop& loop) : loop_(loop) {}
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    // Joins the group on the interfaces of the bound address, announces twice a second apart
    // and answers from then on; prints "MDNS <instance>". False after printing why.
    bool Open(const MdnsOptions& options);

private:
    struct Interface {
        unsigned index = 0;
        std::uint32_t address = 0;  // network order
    };
    void OnReadable();
    void Answer(const std::uint8_t* data, std::size_t length, const sockaddr_in& from, unsigned arrivedOn);
    void Announce(std::uint32_t ttl);
    std::vector<dnswire::Answer> RecordsFor(const dnswire::Query::Question& q, std::uint32_t address,
                                            std::vector<dnswire::Answer>& additional) const;
    std::vector<dnswire::Answer> ServiceRecords(const MdnsService& s, bool withPtr) const;
    void Send(const std::vector<std::uint8_t>& message, const sockaddr_in& to, unsigned viaInterface);

    EventLoop& loop_;
    Fd socket_;
    MdnsOptions options_;
    std::vector<Interface> interfaces_;
    std::string instance_;
    dnswire::Name host_;
    EventLoop::TimerId announceTimer_ = 0;
};

}  // namespace zxsim
