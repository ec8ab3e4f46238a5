#include "server/portmapper.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

#include "server/net.hpp"
#include "server/xdr.hpp"

namespace zxsim {
namespace {

enum Procedure : std::uint32_t { kNull = 0, kGetPort = 3, kDump = 4 };

}  // namespace

Portmapper::Portmapper(EventLoop& loop, WireLog& log) : loop_(loop), log_(log) {}

Portmapper::~Portmapper() {
    for (Fd* fd : {&tcp_, &udp_, &broadcastUdp_}) {
        if (fd->valid()) loop_.Unwatch(fd->get());
    }
}

bool Portmapper::Open(const std::string& bindAddress, int port) {
    tcp_ = OpenListener(bindAddress, port, SOCK_STREAM, port_);
    if (!tcp_.valid()) {
        std::fprintf(stderr, "zx4127-sim: cannot listen for the VXI-11 portmapper\n");
        return false;
    }
    int udpPort = 0;
    udp_ = OpenListener(bindAddress, port_, SOCK_DGRAM, udpPort);
    if (!udp_.valid()) return false;
    const int yes = 1;
    ::setsockopt(udp_.get(), SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    ParseIpv4(bindAddress, bindAddressNetwork_);
    Register(kProgram, 2, kTcp, port_);
    Register(kProgram, 2, kUdp, port_);
    return true;
}

void Portmapper::Register(std::uint32_t program, std::uint32_t version, std::uint32_t protocol, int port) {
    mappings_.push_back(Mapping{program, version, protocol, port});
}

void Portmapper::Start() {
    loop_.Watch(tcp_.get(), POLLIN, [this](short) { Accept(); });
    loop_.Watch(udp_.get(), POLLIN, [this](short) { ServeUdp(udp_.get(), false); });
    if (bindAddressNetwork_ != htonl(INADDR_ANY)) OpenBroadcastListener();
}

// A socket bound to one address never sees broadcasts: a wildcard one, shared with any other
// simulator on the same port, hears them. Without it only unicast GETPORTs are answered.
void Portmapper::OpenBroadcastListener() {
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(port_));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 ||
        ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes) != 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        log_.Event("vxi11 portmapper: no broadcast listener");
        return;
    }
    broadcastUdp_ = std::move(fd);
    loop_.Watch(broadcastUdp_.get(), POLLIN, [this](short) { ServeUdp(broadcastUdp_.get(), true); });
}

std::string Portmapper::Reply(const RpcCall& call, bool& known) const {
    known = true;
    if (call.program != kProgram) return RpcAcceptedReply(call.xid, kRpcProgUnavail);
    // Version 3 and 4 clients (rpcbind) fall back to version 2 on this answer.
    if (call.version != 2) return RpcAcceptedReply(call.xid, kRpcProgMismatch, {}, 2, 2);
    switch (call.procedure) {
        case kNull:
            return RpcAcceptedReply(call.xid, kRpcSuccess);
        case kGetPort:
            return GetPort(call, known);
        case kDump:  // an empty list
            return RpcAcceptedReply(call.xid, kRpcSuccess, XdrWriter().U32(0).Take());
        default:
            return RpcAcceptedReply(call.xid, kRpcProcUnavail);
    }
}

std::string Portmapper::GetPort(const RpcCall& call, bool& known) const {
    XdrReader in(call.args);
    std::uint32_t program = 0, version = 0, protocol = 0, ignored = 0;
    if (!in.U32(program) || !in.U32(version) || !in.U32(protocol) || !in.U32(ignored)) {
        return RpcAcceptedReply(call.xid, kRpcGarbageArgs);
    }
    std::uint32_t port = 0;
    for (const Mapping& mapping : mappings_) {
        if (mapping.program == program && mapping.version == version && mapping.protocol == protocol) {
            port = static_cast<std::uint32_t>(mapping.port);
            break;
        }
    }
    known = port != 0;
    return RpcAcceptedReply(call.xid, kRpcSuccess, XdrWriter().U32(port).Take());
}

void Portmapper::Accept() {
    Fd client(::accept4(tcp_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid() || !PeerAllowed(client.get(), "a portmapper connection")) return;
    ConfigureConnection(client.get());
    auto channel = std::make_unique<RpcChannel>(
        loop_, std::move(client),
        [this](RpcChannel& self, std::string record) {
            RpcCall call;
            bool known = false;
            const RpcParse parsed = ParseRpcCall(record, call);
            if (parsed == RpcParse::kCall) self.Send(Reply(call, known));
            if (parsed == RpcParse::kBadVersion) self.Send(RpcVersionMismatchReply(call.xid));
            if (parsed == RpcParse::kGarbage || parsed == RpcParse::kReply) self.Close("not an RPC call");
        },
        [this](RpcChannel& self, const char*) { Bury(self); });
    RpcChannel* key = channel.get();
    channels_.emplace(key, std::move(channel));
}

void Portmapper::Bury(RpcChannel& channel) {
    const auto it = channels_.find(&channel);
    if (it != channels_.end()) {
        graveyard_.push_back(std::move(it->second));
        channels_.erase(it);
    }
    if (reapScheduled_) return;
    reapScheduled_ = true;
    loop_.After(0, [this] {
        reapScheduled_ = false;
        graveyard_.clear();
    });
}

// `broadcastOnly`: the wildcard socket, which answers only broadcasts (and only GETPORTs it
// knows, as a broadcast portmapper does), from the bound address.
void Portmapper::ServeUdp(int fd, bool broadcastOnly) {
    char buffer[2048];
    Datagram datagram;
    const ssize_t n = ReceiveDatagram(fd, buffer, sizeof buffer, MSG_DONTWAIT, datagram);
    sockaddr_in& peer = datagram.from;
    if (n <= 0 || !AddressAllowed(peer.sin_addr.s_addr, "a portmapper datagram")) return;
    // 255.255.255.255 or a directed broadcast (x.y.z.255); a unicast belongs to someone else.
    if (broadcastOnly && (ntohl(datagram.arrival.ipi_addr.s_addr) & 0xFF) != 0xFF) return;
    RpcCall call;
    bool known = false;
    std::string reply;
    const RpcParse parsed = ParseRpcCall(std::string_view(buffer, static_cast<std::size_t>(n)), call);
    if (parsed == RpcParse::kCall) reply = Reply(call, known);
    if (parsed == RpcParse::kBadVersion && !broadcastOnly) reply = RpcVersionMismatchReply(call.xid);
    if (reply.empty() || (broadcastOnly && !known)) return;
    if (!broadcastOnly) {
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), datagram.fromLength);
        return;
    }
    // The answer comes from the bound address, so the asker learns the instrument's address.
    char out[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec replyIo{reply.data(), reply.size()};
    msghdr answer{};
    answer.msg_name = &peer;
    answer.msg_namelen = datagram.fromLength;
    answer.msg_iov = &replyIo;
    answer.msg_iovlen = 1;
    answer.msg_control = out;
    answer.msg_controllen = sizeof out;
    cmsghdr* c = CMSG_FIRSTHDR(&answer);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    info.ipi_spec_dst.s_addr = bindAddressNetwork_;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    ::sendmsg(fd, &answer, 0);
}

}  // namespace zxsim
