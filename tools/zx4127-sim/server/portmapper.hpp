// The portmapper (ONC RPC program 100000, version 2) on TCP and UDP: it tells a client the
// port of a registered program. A server of its own, which the VXI-11 server registers its
// core and abort channels with.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/wire_log.hpp"
#include "server/event_loop.hpp"
#include "server/fd.hpp"
#include "server/rpc.hpp"
#include "server/rpc_channel.hpp"

namespace zxsim {

class Portmapper {
public:
    static constexpr std::uint32_t kProgram = 100000;
    static constexpr std::uint32_t kTcp = 6;
    static constexpr std::uint32_t kUdp = 17;

    Portmapper(EventLoop& loop, WireLog& log);
    ~Portmapper();

    // Binds TCP and UDP on `port` (0: any free port; UDP then takes TCP's). False after
    // printing why (nothing printed when only UDP fails).
    bool Open(const std::string& bindAddress, int port);
    // Answers GETPORT for `program` `version` over `protocol` with `port`.
    void Register(std::uint32_t program, std::uint32_t version, std::uint32_t protocol, int port);
    // Starts serving what Open bound.
    void Start();
    int port() const { return port_; }

private:
    struct Mapping {
        std::uint32_t program;
        std::uint32_t version;
        std::uint32_t protocol;
        int port;
    };

    void Accept();
    void ServeUdp(int fd, bool broadcastOnly);
    void OpenBroadcastListener();
    // The reply to `call`; `known` is false for a GETPORT of an unregistered program.
    std::string Reply(const RpcCall& call, bool& known) const;
    std::string GetPort(const RpcCall& call, bool& known) const;
    // Destroys a connection from the loop, after its handler returned.
    void Bury(RpcChannel& channel);

    EventLoop& loop_;
    WireLog& log_;
    Fd tcp_;
    Fd udp_;
    Fd broadcastUdp_;
    unsigned bindAddressNetwork_ = 0;
    int port_ = 0;
    std::vector<Mapping> mappings_;
    std::map<RpcChannel*, std::unique_ptr<RpcChannel>> channels_;
    std::vector<std::unique_ptr<RpcChannel>> graveyard_;
    bool reapScheduled_ = false;
};

}  // namespace zxsim
