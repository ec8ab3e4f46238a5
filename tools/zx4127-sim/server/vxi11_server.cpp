/*
 * Serves simulated instruments over VXI-11: a portmapper on TCP and UDP, a core channel for links
 * and device calls, and an abort channel, all driven by callbacks from one event loop. A core
 * record is parsed in OnCoreRecord and goes through Run to Call, which answers it or asks to wait;
 * a waiting call is parked in its connection and run again from the top when a timer, a device
 * answer or a released lock wakes it. Connections and links refer to each other by number, because
 * a step into a device can close the very connection it came from. Closed channels pass through a
 * graveyard that the loop empties later, so that none is freed inside its own callback.
 */
#include "server/vxi11_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "server/net.hpp"
#include "server/xdr.hpp"

namespace zxsim {
namespace {

// GETPORT gives out ports for the portmapper, core and abort programs. The interrupt program runs
// the other way: the client serves it and this server calls it.
constexpr std::uint32_t kPortmapProgram = 100000;
constexpr std::uint32_t kCoreProgram = 0x0607AF;
constexpr std::uint32_t kAbortProgram = 0x0607B0;
constexpr std::uint32_t kInterruptProgram = 0x0607B1;
constexpr std::uint32_t kTcp = 6;
constexpr std::uint32_t kUdp = 17;

// Procedure numbers as they travel in the RPC call. 21 has no entry and is refused by Call; 30 is
// the one number this server sends rather than receives.
enum Procedure : std::uint32_t {
    kCreateLink = 10,
    kDeviceWrite = 11,
    kDeviceRead = 12,
    kDeviceReadStb = 13,
    kDeviceTrigger = 14,
    kDeviceClear = 15,
    kDeviceRemote = 16,
    kDeviceLocal = 17,
    kDeviceLock = 18,
    kDeviceUnlock = 19,
    kDeviceEnableSrq = 20,
    kDeviceDocmd = 22,
    kDestroyLink = 23,
    kCreateIntrChan = 25,
    kDestroyIntrChan = 26,
    kDeviceIntrSrq = 30,
};

// The first word of the result body. These errors travel inside an RPC reply marked as successful,
// while a call that cannot be decoded or names an unknown procedure gets an RPC-level status and
// no such word.
enum Vxi11Error : std::int32_t {
    kVxNoError = 0,
    kSyntaxError = 1,
    kDeviceNotAccessible = 3,
    kInvalidLinkId = 4,
    kParameterError = 5,
    kChannelNotEstablished = 6,
    kOperationNotSupported = 8,
    kOutOfResources = 9,
    kDeviceLockedByAnotherLink = 11,
    kNoLockHeldByThisLink = 12,
    kIoTimeout = 15,
    kIoError = 17,
    kInvalidAddress = 21,
    kAbort = 23,
    kChannelAlreadyEstablished = 29,
};

// Bits of the flags word in a call, tested one by one: flags 9 is 8 + 1, the end of a message plus
// the wish to wait for a lock.
constexpr std::int32_t kFlagWaitLock = 1;
constexpr std::int32_t kFlagEnd = 8;
constexpr std::int32_t kFlagTermCharSet = 128;
// Bits of the reason word in a read reply. They can combine: 6 is 2 + 4, a termination character
// that is also the last byte of the message.
constexpr std::uint32_t kReasonRequestCount = 1;
constexpr std::uint32_t kReasonChr = 2;
constexpr std::uint32_t kReasonEnd = 4;

// Fits only procedures whose result is the error alone. Read, write, status byte, docmd and
// create_link carry further fields, which have to follow even on an error, or the client runs out
// of bytes while decoding.
std::string ErrorBody(std::int32_t error) { return XdrWriter().I32(error).Take(); }

EventLoop::Clock::time_point After(std::uint32_t milliseconds) {
    return EventLoop::Clock::now() + std::chrono::milliseconds(milliseconds);
}

}  // namespace

Vxi11Server::Vxi11Server(EventLoop& loop, WireLog& log) : loop_(loop), log_(log) {}

// The map keeps a plain pointer, so the device has to outlive its use here, and both listeners
// capture this server. The release listener only posts the retry to the loop: a lock can be
// released in the middle of DestroyLink, where running other calls would change the maps under its
// hands.
void Vxi11Server::Serve(const std::string& name, Device& device) {
    devices_[name] = &device;
    device.AddServiceRequestListener([this, &device](int stb) { OnServiceRequest(device, stb); });
    // A lock released over any protocol: the call that waits for it runs again, from the loop.
    device.Locks().AddReleaseListener([this] { loop_.After(0, [this] { RetryWaiting(); }); });
}

// The watch handlers capture this server, so they have to be gone from the loop before its members
// are.
Vxi11Server::~Vxi11Server() {
    for (Fd* fd : {&portmapTcp_, &portmapUdp_, &broadcastUdp_, &coreListener_, &abortListener_}) {
        if (fd->valid()) loop_.Unwatch(fd->get());
    }
}

bool Vxi11Server::OpenTcp(Fd& listener, int port, int& bound, const char* what) {
    listener = OpenListener(bindAddress_, port, SOCK_STREAM, bound);
    if (!listener.valid()) std::fprintf(stderr, "zx4127-sim: cannot listen for the VXI-11 %s\n", what);
    return listener.valid();
}

// Returns false as soon as a listener it cannot do without fails; the broadcast listener is
// optional. Handlers are watched only after the core and abort ports are known, since GETPORT and
// create_link hand those out.
bool Vxi11Server::Open(const Vxi11Options& options) {
    bindAddress_ = options.bindAddress;
    if (!OpenTcp(portmapTcp_, options.portmapPort, portmapPort_, "portmapper")) return false;
    int udpPort = 0;
    // Takes the port the TCP portmapper really got, not the one in the options, so that both
    // transports answer on the same number.
    portmapUdp_ = OpenListener(bindAddress_, portmapPort_, SOCK_DGRAM, udpPort);
    if (!portmapUdp_.valid()) return false;
    const int yes = 1;
    ::setsockopt(portmapUdp_.get(), SOL_SOCKET, SO_BROADCAST, &yes, sizeof yes);
    if (!OpenTcp(coreListener_, options.corePort, corePort_, "core channel")) return false;
    if (!OpenTcp(abortListener_, 0, abortPort_, "abort channel")) return false;
    loop_.Watch(portmapTcp_.get(), POLLIN, [this](short) { AcceptPortmap(); });
    loop_.Watch(portmapUdp_.get(), POLLIN, [this](short) { ServeUdpPortmap(portmapUdp_.get(), false); });
    ParseIpv4(bindAddress_, bindAddressNetwork_);
    // A socket bound to the wildcard address hears broadcasts by itself; a second listener is
    // needed only for a specific address.
    if (bindAddressNetwork_ != htonl(INADDR_ANY)) OpenBroadcastListener();
    loop_.Watch(coreListener_.get(), POLLIN, [this](short) { AcceptCore(); });
    loop_.Watch(abortListener_.get(), POLLIN, [this](short) { AcceptAbort(); });
    // Printed once all listeners are up, and flushed at once, so that a program reading this
    // output through a pipe gets the ports without waiting for a full buffer.
    std::printf("PORTMAP %d\nVXI11 %d\n", portmapPort_, corePort_);
    std::fflush(stdout);
    log_.Event("vxi11 portmapper " + std::to_string(portmapPort_) + ", core " + std::to_string(corePort_) + ", abort " +
               std::to_string(abortPort_));
    return true;
}

// ---- the portmapper -------------------------------------------------------------------

// A socket bound to one address never sees broadcasts: a wildcard one, shared with any other
// simulator on the same port, hears them. Without it only unicast GETPORTs are answered.
void Vxi11Server::OpenBroadcastListener() {
    Fd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int yes = 1;
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(static_cast<std::uint16_t>(portmapPort_));
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // Both reuse options have to be set before bind to have an effect on it. IP_PKTINFO makes
    // recvmsg report the destination address of each datagram, which ServeUdpPortmap needs to tell
    // a broadcast from a unicast. A failure is logged and Open goes on.
    if (!fd.valid() || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes) != 0 ||
        ::setsockopt(fd.get(), IPPROTO_IP, IP_PKTINFO, &yes, sizeof yes) != 0 ||
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
        log_.Event("vxi11 portmapper: no broadcast listener");
        return;
    }
    broadcastUdp_ = std::move(fd);
    loop_.Watch(broadcastUdp_.get(), POLLIN, [this](short) { ServeUdpPortmap(broadcastUdp_.get(), true); });
}

// Answers one portmapper call for both transports. known becomes false only for a GETPORT whose
// answer is port 0; the UDP broadcast path uses it to stay silent instead of denying a program
// that another host may have.
std::string Vxi11Server::Portmap(const RpcCall& call, bool& known) {
    known = true;
    if (call.program != kPortmapProgram) return RpcAcceptedReply(call.xid, kRpcProgUnavail);
    // Version 3 and 4 clients (rpcbind) fall back to version 2 on this answer.
    if (call.version != 2) return RpcAcceptedReply(call.xid, kRpcProgMismatch, {}, 2, 2);
    if (call.procedure == 0) return RpcAcceptedReply(call.xid, kRpcSuccess);
    if (call.procedure == 4) return RpcAcceptedReply(call.xid, kRpcSuccess, XdrWriter().U32(0).Take());  // DUMP
    if (call.procedure != 3) return RpcAcceptedReply(call.xid, kRpcProcUnavail);
    XdrReader in(call.args);
    // GETPORT carries four words. The fourth, a port, has no meaning in a question, but it has to
    // be there or the arguments count as garbage.
    std::uint32_t program = 0, version = 0, protocol = 0, ignored = 0;
    if (!in.U32(program) || !in.U32(version) || !in.U32(protocol) || !in.U32(ignored)) {
        return RpcAcceptedReply(call.xid, kRpcGarbageArgs);
    }
    std::uint32_t port = 0;
    // Core and abort are found only over TCP and in version 1: asking for the core program with
    // protocol 6 gives the core port, the same question with protocol 17 gives 0.
    if (protocol == kTcp && version == 1 && program == kCoreProgram) port = static_cast<std::uint32_t>(corePort_);
    if (protocol == kTcp && version == 1 && program == kAbortProgram) port = static_cast<std::uint32_t>(abortPort_);
    if ((protocol == kTcp || protocol == kUdp) && version == 2 && program == kPortmapProgram) {
        port = static_cast<std::uint32_t>(portmapPort_);
    }
    // Port 0 is how a portmapper says that a program is not registered; the RPC reply itself is
    // still a success.
    known = port != 0;
    return RpcAcceptedReply(call.xid, kRpcSuccess, XdrWriter().U32(port).Take());
}

void Vxi11Server::AcceptPortmap() {
    Fd client(::accept4(portmapTcp_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid() || !PeerAllowed(client.get(), "a portmapper connection")) return;
    ConfigureConnection(client.get());
    auto channel = std::make_unique<RpcChannel>(
        loop_, std::move(client),
        [this](RpcChannel& self, std::string record) {
            RpcCall call;
            bool known = false;
            const RpcParse parsed = ParseRpcCall(record, call);
            if (parsed == RpcParse::kCall) self.Send(Portmap(call, known));
            if (parsed == RpcParse::kBadVersion) self.Send(RpcVersionMismatchReply(call.xid));
            // On a stream, bytes that are no call leave nothing sensible to answer, so the
            // connection ends. The UDP path drops such a datagram instead.
            if (parsed == RpcParse::kGarbage || parsed == RpcParse::kReply) self.Close("not an RPC call");
        },
        [this](RpcChannel& self, const char*) { Bury(self); });
    // The channel's own address is its key in the map, which is how Bury finds the owner from the
    // reference that the close callback gets. It is read before the move empties the pointer.
    RpcChannel* key = channel.get();
    others_.emplace(key, std::move(channel));
}

// `broadcastOnly`: the wildcard socket, which answers only broadcasts (and only GETPORTs it
// knows, as a broadcast portmapper does), from the bound address.
void Vxi11Server::ServeUdpPortmap(int fd, bool broadcastOnly) {
    // Handles one datagram per wake-up; MSG_DONTWAIT keeps the loop from blocking if there is
    // nothing to read after all.
    char buffer[2048];
    sockaddr_in peer{};
    char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec io{buffer, sizeof buffer};
    msghdr header{};
    header.msg_name = &peer;
    header.msg_namelen = sizeof peer;
    header.msg_iov = &io;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    const ssize_t n = ::recvmsg(fd, &header, MSG_DONTWAIT);
    if (n <= 0 || !AddressAllowed(peer.sin_addr.s_addr, "a portmapper datagram")) return;
    if (broadcastOnly) {
        // Stays zero if no packet info came along, and zero does not pass the broadcast test
        // below, so such a datagram is dropped.
        in_addr destination{};
        for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                destination = info.ipi_addr;
            }
        }
        // 255.255.255.255 or a directed broadcast (x.y.z.255); a unicast belongs to someone else.
        if ((ntohl(destination.s_addr) & 0xFF) != 0xFF) return;
    }
    RpcCall call;
    bool known = false;
    std::string reply;
    const RpcParse parsed = ParseRpcCall(std::string_view(buffer, static_cast<std::size_t>(n)), call);
    if (parsed == RpcParse::kCall) reply = Portmap(call, known);
    if (parsed == RpcParse::kBadVersion && !broadcastOnly) reply = RpcVersionMismatchReply(call.xid);
    // An empty reply means the datagram was no answerable call. For a broadcast, an unknown
    // program gets silence, since many hosts hear the same question and a zero from one of them
    // could pass for the answer.
    if (reply.empty() || (broadcastOnly && !known)) return;
    if (!broadcastOnly) {
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&peer), header.msg_namelen);
        return;
    }
    // The answer comes from the bound address, so the asker learns the instrument's address.
    char out[CMSG_SPACE(sizeof(in_pktinfo))] = {};
    iovec replyIo{reply.data(), reply.size()};
    msghdr answer{};
    answer.msg_name = &peer;
    answer.msg_namelen = header.msg_namelen;
    answer.msg_iov = &replyIo;
    answer.msg_iovlen = 1;
    answer.msg_control = out;
    answer.msg_controllen = sizeof out;
    // CMSG_FIRSTHDR reads the control pointer and length from the message, so both have to be set
    // before this line.
    cmsghdr* c = CMSG_FIRSTHDR(&answer);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // On sending, ipi_spec_dst chooses the source address. The socket is bound to the wildcard
    // address, so without this the kernel would choose one by its routes.
    info.ipi_spec_dst.s_addr = bindAddressNetwork_;
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    ::sendmsg(fd, &answer, 0);
}

// ---- connections ----------------------------------------------------------------------

void Vxi11Server::ScheduleReap() {
    // One pending timer is enough for any number of burials, since it clears the whole graveyard.
    if (reapScheduled_) return;
    reapScheduled_ = true;
    loop_.After(0, [this] {
        // Reset before the clearing, so that a burial after this point schedules a new reap.
        reapScheduled_ = false;
        graveyard_.clear();
    });
}

// Runs as the close callback of portmapper and abort channels, while a function of that channel is
// still on the stack. Ownership therefore moves to the graveyard and the object dies later, from
// the loop.
void Vxi11Server::Bury(RpcChannel& channel) {
    const auto it = others_.find(&channel);
    if (it != others_.end()) {
        graveyard_.push_back(std::move(it->second));
        others_.erase(it);
    }
    ScheduleReap();
}

void Vxi11Server::AcceptCore() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    Fd client(
        ::accept4(coreListener_.get(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid() || !PeerAllowed(client.get(), "a VXI-11 connection")) return;
    ConfigureConnection(client.get());
    const int id = nextConnection_++;
    char text[INET_ADDRSTRLEN] = "?";
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    log_.Event("vxi11 connect " + std::string(text) + ":" + std::to_string(ntohs(peer.sin_port)));
    // The entry is made before its channel, and the callbacks carry only the id. They look the
    // connection up again each time, because it may have been closed in the meantime.
    Connection& connection = connections_[id];
    connection.id = id;
    connection.peerAddress = peer.sin_addr.s_addr;
    connection.channel = std::make_unique<RpcChannel>(
        loop_, std::move(client), [this, id](RpcChannel&, std::string record) { OnCoreRecord(id, std::move(record)); },
        [this, id](RpcChannel&, const char* why) { CloseConnection(id, why); });
    // A connection that makes no link in time holds a socket for nothing.
    connection.setupTimer = loop_.After(Limits().setupTimeoutMs, [this, id] {
        const auto it = connections_.find(id);
        if (it == connections_.end()) return;
        // The timer has fired, so its number is forgotten before CloseConnection could try to
        // cancel it.
        it->second.setupTimer = 0;
        // A create_link still waiting for a lock has no link yet but is making one, so it is
        // spared. The check runs once per connection: destroying the last link later does not
        // start it again.
        if (it->second.links == 0 && !it->second.waiting) CloseConnection(id, "no link made in time");
    });
}

void Vxi11Server::AcceptAbort() {
    Fd client(::accept4(abortListener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid() || !PeerAllowed(client.get(), "an abort connection")) return;
    ConfigureConnection(client.get());
    auto channel = std::make_unique<RpcChannel>(
        loop_, std::move(client), [this](RpcChannel& self, std::string record) { OnAbortRecord(self, record); },
        [this](RpcChannel& self, const char*) { Bury(self); });
    RpcChannel* key = channel.get();
    others_.emplace(key, std::move(channel));
}

// Ends a core connection for whatever reason: peer gone, bad bytes, setup time-out or a device
// hang-up. A second call with the same id does nothing. Timers go first, then the links with their
// locks, then the channels.
void Vxi11Server::CloseConnection(int id, const char* why) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& connection = it->second;
    if (connection.waiting) loop_.Cancel(connection.waiting->timer);
    if (connection.setupTimer != 0) loop_.Cancel(connection.setupTimer);
    // Collected first, because DestroyLink erases from the map this loop walks.
    std::vector<std::uint32_t> gone;
    for (const auto& [lid, link] : links_) {
        if (link.connection == id) gone.push_back(lid);
    }
    for (std::uint32_t lid : gone) DestroyLink(lid);
    log_.Event(std::string("vxi11 disconnect: ") + why);
    // Moved out first: Close runs this function again, which then finds nothing.
    std::unique_ptr<RpcChannel> channel = std::move(connection.channel);
    std::unique_ptr<RpcChannel> interrupt = std::move(connection.interrupt);
    connections_.erase(it);
    if (channel) {
        channel->Close(why);
        graveyard_.push_back(std::move(channel));
    }
    if (interrupt) graveyard_.push_back(std::move(interrupt));
    ScheduleReap();
    // The links may have held locks or counted towards the link limit, so calls waiting on other
    // connections get another try, from the loop and not from inside this close.
    loop_.After(0, [this] { RetryWaiting(); });
}

// Serves the abort channel, whose one real procedure names a link made on a core connection. It
// comes on a separate connection because the core channel is paused while a call waits there and
// could not take the request.
void Vxi11Server::OnAbortRecord(RpcChannel& channel, const std::string& record) {
    RpcCall call;
    const RpcParse parsed = ParseRpcCall(record, call);
    if (parsed == RpcParse::kBadVersion) {
        channel.Send(RpcVersionMismatchReply(call.xid));
        return;
    }
    if (parsed != RpcParse::kCall) {
        channel.Close("not an RPC call");
        return;
    }
    if (call.program != kAbortProgram) {
        channel.Send(RpcAcceptedReply(call.xid, kRpcProgUnavail));
        return;
    }
    if (call.version != 1) {
        channel.Send(RpcAcceptedReply(call.xid, kRpcProgMismatch, {}, 1, 1));
        return;
    }
    if (call.procedure == 0) {
        channel.Send(RpcAcceptedReply(call.xid, kRpcSuccess));
        return;
    }
    if (call.procedure != 1) {
        channel.Send(RpcAcceptedReply(call.xid, kRpcProcUnavail));
        return;
    }
    XdrReader in(call.args);
    std::uint32_t lid = 0;
    if (!in.U32(lid)) {
        channel.Send(RpcAcceptedReply(call.xid, kRpcGarbageArgs));
        return;
    }
    const auto link = links_.find(lid);
    if (link == links_.end()) {
        channel.Send(RpcAcceptedReply(call.xid, kRpcSuccess, ErrorBody(kInvalidLinkId)));
        return;
    }
    log_.Event("vxi11 device_abort link " + std::to_string(lid));
    // A call of that link still waiting ends now with the abort error.
    const auto connection = connections_.find(link->second.connection);
    if (connection != connections_.end() && connection->second.waiting) {
        // Taken out of the connection before anything is sent, so that neither the timer nor a
        // late device answer finds the call and answers it twice.
        Waiting waiting = std::move(*connection->second.waiting);
        connection->second.waiting.reset();
        loop_.Cancel(waiting.timer);
        // The error is the same for each procedure but the shape of the result is not: a read
        // needs a reason and empty data, write and status byte one more word, create_link three
        // more.
        std::string body = ErrorBody(kAbort);
        if (waiting.call.procedure == kDeviceRead) body = XdrWriter().I32(kAbort).U32(0).Opaque({}).Take();
        if (waiting.call.procedure == kDeviceWrite || waiting.call.procedure == kDeviceReadStb) {
            body = XdrWriter().I32(kAbort).U32(0).Take();
        }
        if (waiting.call.procedure == kCreateLink) body = XdrWriter().I32(kAbort).U32(0).U32(0).U32(0).Take();
        connection->second.channel->Send(RpcAcceptedReply(waiting.call.xid, kRpcSuccess, body));
        // Run paused the channel when the call began to wait; without this the connection would
        // take no further calls.
        connection->second.channel->Pause(false);
    }
    channel.Send(RpcAcceptedReply(call.xid, kRpcSuccess, ErrorBody(kVxNoError)));
}

// ---- the core channel -----------------------------------------------------------------

void Vxi11Server::OnCoreRecord(int id, std::string record) {
    // The checks go from the outside in: RPC version, message type, program, program version. Only
    // a call that passes them all reaches Run, and each failure but the second leaves the
    // connection open.
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& connection = it->second;
    Waiting waiting;
    // The serial tells this call from a later one on the same connection, so that a late device
    // answer cannot wake the wrong call.
    waiting.serial = nextWaiting_++;
    waiting.record = std::move(record);
    const RpcParse parsed = ParseRpcCall(waiting.record, waiting.call);
    if (parsed == RpcParse::kBadVersion) {
        connection.channel->Send(RpcVersionMismatchReply(waiting.call.xid));
        return;
    }
    if (parsed != RpcParse::kCall) {
        connection.channel->Close("not an RPC call");
        return;
    }
    const RpcCall& call = waiting.call;
    if (call.program != kCoreProgram) {
        connection.channel->Send(RpcAcceptedReply(call.xid, kRpcProgUnavail));
        return;
    }
    if (call.version != 1) {
        connection.channel->Send(RpcAcceptedReply(call.xid, kRpcProgMismatch, {}, 1, 1));
        return;
    }
    Run(id, std::move(waiting), false);
}

// Runs a call once and either answers it or parks it. It owns the waiting record during the run,
// so the record survives even if the connection is erased underneath. expired is true only from
// the call's own timer and tells Call not to wait again.
void Vxi11Server::Run(int id, Waiting waiting, bool expired) {
    Outcome outcome = Call(id, waiting, expired);
    // The call may have closed the connection (a hang-up fault).
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    Connection& connection = it->second;
    if (outcome.kind == Outcome::kWait) {
        const auto delay =
            std::chrono::duration_cast<std::chrono::milliseconds>(outcome.until - EventLoop::Clock::now()).count();
        // A deadline already past becomes 0 ms and a distant one is cut to an hour: a time-out of
        // 7200000 ms ends after 3600000, because the timer run counts as expired whatever the
        // deadline says. That also settles a timer that fires a fraction of a millisecond early
        // through rounding.
        const int ms = delay < 0 ? 0 : static_cast<int>(std::min<long long>(delay, 3600000));
        waiting.timer = loop_.After(ms, [this, id] {
            const auto conn = connections_.find(id);
            if (conn == connections_.end() || !conn->second.waiting) return;
            // Moved out and reset first, because Run may park the call again in the same place.
            Waiting again = std::move(*conn->second.waiting);
            conn->second.waiting.reset();
            Run(id, std::move(again), true);
        });
        // A connection has room for one parked call, so its channel stays paused until that call
        // is answered.
        connection.waiting = std::move(waiting);
        connection.channel->Pause(true);
        return;
    }
    const std::uint32_t xid = waiting.call.xid;
    if (outcome.kind == Outcome::kGarbage) connection.channel->Send(RpcAcceptedReply(xid, kRpcGarbageArgs));
    if (outcome.kind == Outcome::kNoProcedure) connection.channel->Send(RpcAcceptedReply(xid, kRpcProcUnavail));
    if (outcome.kind == Outcome::kReply) connection.channel->Send(RpcAcceptedReply(xid, kRpcSuccess, outcome.body));
    connection.channel->Pause(false);
}

// Gives each parked call another run after something it may be waiting for has changed: a reply, a
// lock or a link. A call that is still blocked parks again with its old deadline.
void Vxi11Server::RetryWaiting() {
    // Ids are copied first, and each is looked up again below, because a run can close
    // connections, its own or others, and change the map.
    std::vector<int> ids;
    for (auto& [id, connection] : connections_) {
        if (connection.waiting) ids.push_back(id);
    }
    for (int id : ids) {
        const auto it = connections_.find(id);
        if (it == connections_.end() || !it->second.waiting) continue;
        Waiting waiting = std::move(*it->second.waiting);
        it->second.waiting.reset();
        loop_.Cancel(waiting.timer);
        Run(id, std::move(waiting), false);
    }
}

// True only for an exclusive lock held by this very link; an unknown link holds nothing.
bool Vxi11Server::LockHeldBy(std::uint32_t lid) const {
    const auto link = links_.find(lid);
    if (link == links_.end()) return false;
    return link->second.device->Locks().HeldBy(link->second.client) == LockTable::Held::kExclusive;
}

// Any other client's lock, of this server or another protocol's (an exclusive lock, or a
// shared one, which a VXI-11 link cannot join).
bool Vxi11Server::LockedByOther(std::uint32_t lid) const {
    const auto link = links_.find(lid);
    if (link == links_.end()) return false;
    return link->second.device->Locks().LockedOut(link->second.client);
}

Vxi11Server::Outcome Vxi11Server::Reply(std::string body) { return Outcome{Outcome::kReply, std::move(body), {}}; }

// Decodes and carries out one call. It starts from the arguments on each run, so whatever must
// happen once hangs on firstRun or on state kept in waiting. It sends nothing itself: the outcome
// tells Run to answer, refuse or wait.
Vxi11Server::Outcome Vxi11Server::Call(int id, Waiting& waiting, bool expired) {
    Connection& connection = connections_.at(id);
    const RpcCall& call = waiting.call;
    XdrReader in(call.args);
    const Outcome garbage{Outcome::kGarbage, {}, {}};
    const auto now = EventLoop::Clock::now();
    // Deadlines are set on the first run only. With a lock time-out of 2000 ms and a retry after
    // 500, the call has 1500 left; setting them anew would let frequent retries keep it waiting
    // for ever.
    const bool firstRun = !waiting.started;
    waiting.started = true;
    // Another link's lock: wait until the lock time-out with the waitlock flag, else fail at once.
    auto lockBlocks = [&](std::uint32_t lid, std::int32_t flags, Outcome& out, std::string lockedBody) {
        // Returns true if the caller has to return out at once. With flags 9 the wait bit is set
        // and the call waits for the lock; with flags 8 it fails immediately. lockedBody has to
        // have the shape of the procedure's own result.
        if (!LockedByOther(lid)) return false;
        if ((flags & kFlagWaitLock) == 0 || expired || now >= waiting.lockDeadline) {
            out = Reply(std::move(lockedBody));
        } else {
            out = Outcome{Outcome::kWait, {}, waiting.lockDeadline};
        }
        return true;
    };

    if (call.procedure == 0) return Reply({});
    if (call.procedure == kCreateLink) {
        std::int32_t clientId = 0;
        std::uint32_t lockDevice = 0, lockTimeout = 0;
        std::string device;
        if (!in.I32(clientId) || !in.U32(lockDevice) || !in.U32(lockTimeout) || !in.Opaque(device, 256)) {
            return garbage;
        }
        if (firstRun) waiting.lockDeadline = After(lockTimeout);
        // All create_link results have four words, also on an error, where link and abort port are
        // 0. The last word announces the largest write, the same limit that device_write applies
        // to its data.
        auto reply = [](std::int32_t error, std::uint32_t lid, std::uint32_t abort) {
            return Reply(XdrWriter().I32(error).U32(lid).U32(abort).U32(kMaxRecvSize).Take());
        };
        auto served = devices_.find(device);
        if (served == devices_.end()) served = devices_.find("");
        if (served == devices_.end()) return reply(kDeviceNotAccessible, 0, 0);
        if (links_.size() >= kMaxLinks || connection.links >= kMaxLinksPerConnection) {
            return reply(kOutOfResources, 0, 0);
        }
        // No client exists yet at this point, so the question is asked for client 0. There is no
        // flags word in this call: asking for the lock means waiting for it up to the lock
        // time-out.
        if (lockDevice != 0 && !served->second->Locks().CanLock(0, true, {})) {
            if (expired || now >= waiting.lockDeadline) return reply(kDeviceLockedByAnotherLink, 0, 0);
            return Outcome{Outcome::kWait, {}, waiting.lockDeadline};
        }
        const std::uint32_t lid = nextLink_++;
        Link& link = links_[lid];
        link.id = lid;
        link.connection = id;
        ++connection.links;
        Device::Client client;
        // The callbacks hold the link number, not a reference, since the device may call them when
        // the link is already gone. The retry is posted because a reply can arrive in the middle
        // of a device_write that is still running.
        client.reply = [this, lid](const std::string& bytes, bool) {
            const auto it = links_.find(lid);
            if (it == links_.end()) return;
            Deliver(it->second, bytes);
            loop_.After(0, [this] { RetryWaiting(); });
        };
        // A hang-up closes the link's core connection.
        client.hangUp = [this, lid](const char* why) {
            const auto it = links_.find(lid);
            if (it == links_.end()) return;
            const auto connection = connections_.find(it->second.connection);
            if (connection != connections_.end() && connection->second.channel) connection->second.channel->Close(why);
        };
        link.device = served->second;
        link.client = link.device->AddClient(std::move(client));
        // Taken in the same run as the CanLock test above, with no return to the loop between
        // them, so no other connection's call can slip in.
        if (lockDevice != 0) link.device->Locks().Lock(link.client, true, {});
        log_.Event("vxi11 create_link " + std::to_string(lid) + " device \"" + EscapeBytes(device) + "\" client " +
                   std::to_string(clientId));
        return reply(kVxNoError, lid, static_cast<std::uint32_t>(abortPort_));
    }
    if (call.procedure == kCreateIntrChan) {
        std::uint32_t host = 0, port = 0, program = 0, version = 0, family = 0;
        if (!in.U32(host) || !in.U32(port) || !in.U32(program) || !in.U32(version) || !in.U32(family)) {
            return garbage;
        }
        // One interrupt channel per connection, shared by all its links; it has to be destroyed
        // before another can be made.
        if (connection.interrupt) return Reply(ErrorBody(kChannelAlreadyEstablished));
        if (family != 0) return Reply(ErrorBody(kOperationNotSupported));
        // Only the client's own address: the simulator never connects anywhere else.
        if (htonl(host) != connection.peerAddress || port == 0 || port > 65535) {
            return Reply(ErrorBody(kInvalidAddress));
        }
        Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = connection.peerAddress;
        if (fd.valid()) ConfigureConnection(fd.get());
        // The socket does not block, so EINPROGRESS is the normal result and counts as success. A
        // connection that fails later shows up in the close callback below.
        if (!fd.valid() ||
            (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS)) {
            return Reply(ErrorBody(kChannelNotEstablished));
        }
        connection.interrupt = std::make_unique<RpcChannel>(
            loop_, std::move(fd), [](RpcChannel&, std::string) {},  // the client's replies are not needed
            [this, id](RpcChannel&, const char* why) {
                log_.Event(std::string("vxi11 interrupt channel closed: ") + why);
                // The slot may already be empty if destroy_intr_chan or CloseConnection took the
                // channel first. Emptying it here lets the client create a new one.
                const auto it = connections_.find(id);
                if (it != connections_.end() && it->second.interrupt) {
                    graveyard_.push_back(std::move(it->second.interrupt));
                    ScheduleReap();
                }
            },
            true);
        log_.Event("vxi11 create_intr_chan port " + std::to_string(port) + " program " + std::to_string(program) +
                   " version " + std::to_string(version));
        return Reply(ErrorBody(kVxNoError));
    }
    if (call.procedure == kDestroyIntrChan) {
        if (!connection.interrupt) return Reply(ErrorBody(kChannelNotEstablished));
        graveyard_.push_back(std::move(connection.interrupt));
        ScheduleReap();
        return Reply(ErrorBody(kVxNoError));
    }

    // Every other procedure names a link first.
    if (call.procedure < kDeviceWrite || call.procedure > kDestroyLink || call.procedure == 21) {
        return Outcome{Outcome::kNoProcedure, {}, {}};
    }
    std::uint32_t lid = 0;
    if (!in.U32(lid)) return garbage;
    const auto linkIt = links_.find(lid);
    // A link works only on the connection that made it; from any other it counts as invalid, just
    // like a number never given out. The replies below keep the result shape of each procedure.
    if (linkIt == links_.end() || linkIt->second.connection != id) {
        if (call.procedure == kDeviceWrite || call.procedure == kDeviceReadStb) {
            return Reply(XdrWriter().I32(kInvalidLinkId).U32(0).Take());
        }
        if (call.procedure == kDeviceRead) return Reply(XdrWriter().I32(kInvalidLinkId).U32(0).Opaque({}).Take());
        if (call.procedure == kDeviceDocmd) return Reply(XdrWriter().I32(kInvalidLinkId).Opaque({}).Take());
        return Reply(ErrorBody(kInvalidLinkId));
    }
    Link& link = linkIt->second;
    Outcome out;

    switch (call.procedure) {
        case kDeviceWrite: {
            std::uint32_t ioTimeout = 0, lockTimeout = 0;
            std::int32_t flags = 0;
            std::string data;
            if (!in.U32(ioTimeout) || !in.U32(lockTimeout) || !in.I32(flags) || !in.Opaque(data, kMaxRecvSize)) {
                return garbage;
            }
            if (firstRun) waiting.lockDeadline = After(lockTimeout);
            if (lockBlocks(lid, flags, out, XdrWriter().I32(kDeviceLockedByAnotherLink).U32(0).Take())) return out;
            const std::uint32_t size = static_cast<std::uint32_t>(data.size());
            // The device may answer, or hang up on the link, before this returns.
            link.device->Write(link.client, data, (flags & kFlagEnd) != 0);
            // The write may have produced a reply or changed what another call waits for. Posted,
            // so that this call is answered before the others run.
            loop_.After(0, [this] { RetryWaiting(); });
            return Reply(XdrWriter().I32(kVxNoError).U32(size).Take());
        }
        case kDeviceRead: {
            std::uint32_t requestSize = 0, ioTimeout = 0, lockTimeout = 0;
            std::int32_t flags = 0, termChar = 0;
            if (!in.U32(requestSize) || !in.U32(ioTimeout) || !in.U32(lockTimeout) || !in.I32(flags) ||
                !in.I32(termChar)) {
                return garbage;
            }
            if (firstRun) {
                waiting.lockDeadline = After(lockTimeout);
                waiting.ioDeadline = After(ioTimeout);
            }
            if (lockBlocks(lid, flags, out, XdrWriter().I32(kDeviceLockedByAnotherLink).U32(0).Opaque({}).Take())) {
                return out;
            }
            // The I/O time runs from the first run, so time spent waiting for a lock counts
            // against it. The reply callback of the link wakes the call when data arrives.
            if (link.replies.empty()) {
                if (firstRun) link.device->WantReply(link.client);
                if (expired || now >= waiting.ioDeadline) {
                    return Reply(XdrWriter().I32(kIoTimeout).U32(0).Opaque({}).Take());
                }
                // The call ends with the I/O time-out only when the timer or the deadline says so;
                // until then each retry that finds no reply comes back here.
                return Outcome{Outcome::kWait, {}, waiting.ioDeadline};
            }
            return Reply(ReadReply(link, requestSize, (flags & kFlagTermCharSet) != 0, static_cast<char>(termChar)));
        }
        // These five share one argument layout and one course: start the device operation, then
        // wait for its result. Only the status byte has a second word in its result.
        case kDeviceReadStb:
        case kDeviceTrigger:
        case kDeviceClear:
        case kDeviceRemote:
        case kDeviceLocal: {
            std::int32_t flags = 0;
            std::uint32_t lockTimeout = 0, ioTimeout = 0;
            if (!in.I32(flags) || !in.U32(lockTimeout) || !in.U32(ioTimeout)) return garbage;
            if (firstRun) {
                waiting.lockDeadline = After(lockTimeout);
                waiting.ioDeadline = After(ioTimeout);
            }
            const bool stb = call.procedure == kDeviceReadStb;
            auto body = [stb](std::int32_t error, std::uint32_t value = 0) {
                return stb ? XdrWriter().I32(error).U32(value).Take() : ErrorBody(error);
            };
            // The operation starts once. On later runs it already exists, so the lock is not
            // tested again and a lock taken meanwhile cannot stop an operation under way.
            if (!waiting.op) {
                if (lockBlocks(lid, flags, out, body(kDeviceLockedByAnotherLink))) return out;
                // The link's connection may be gone when this returns (a hang-up).
                StartDeviceOp(id, waiting, lid);
            }
            // A time-out ends the call but not the operation. Its late result finds no call with
            // this serial and is ignored.
            if (!waiting.op->result) {
                if (expired || now >= waiting.ioDeadline) return Reply(body(kIoTimeout));
                return Outcome{Outcome::kWait, {}, waiting.ioDeadline};
            }
            const int result = *waiting.op->result;
            // A negative result is the device's failure; of any other, only the low 8 bits are
            // returned: 0x150 would become 0x50.
            if (result < 0) return Reply(body(kIoError));
            return Reply(body(kVxNoError, static_cast<std::uint32_t>(result & 0xFF)));
        }
        case kDeviceLock: {
            std::int32_t flags = 0;
            std::uint32_t lockTimeout = 0;
            if (!in.I32(flags) || !in.U32(lockTimeout)) return garbage;
            if (firstRun) waiting.lockDeadline = After(lockTimeout);
            // Waits or fails only for another client's lock; a link that holds the lock itself
            // passes.
            if (lockBlocks(lid, flags, out, ErrorBody(kDeviceLockedByAnotherLink))) return out;
            link.device->Locks().Lock(link.client, true, {});
            log_.Event("vxi11 device_lock link " + std::to_string(lid));
            return Reply(ErrorBody(kVxNoError));
        }
        case kDeviceUnlock:
            if (!LockHeldBy(lid)) return Reply(ErrorBody(kNoLockHeldByThisLink));
            // The release listener retries what waited for it, here and on the other servers.
            link.device->Locks().Unlock(link.client);
            log_.Event("vxi11 device_unlock link " + std::to_string(lid));
            return Reply(ErrorBody(kVxNoError));
        case kDeviceEnableSrq: {
            std::uint32_t enable = 0;
            std::string handle;
            if (!in.U32(enable) || !in.Opaque(handle, 40)) return garbage;
            link.srqEnabled = enable != 0;
            // Opaque to the server: up to 40 bytes, kept per link and sent back unchanged with
            // each service request, so that the client can tell its links apart.
            link.srqHandle = handle;
            return Reply(ErrorBody(kVxNoError));
        }
        case kDeviceDocmd:
            return Reply(XdrWriter().I32(kOperationNotSupported).Opaque({}).Take());
        case kDestroyLink:
            log_.Event("vxi11 destroy_link " + std::to_string(lid));
            // Invalidates the link reference taken above, so only the number may be used from here
            // on.
            DestroyLink(lid);
            loop_.After(0, [this] { RetryWaiting(); });
            return Reply(ErrorBody(kVxNoError));
        default:
            return Outcome{Outcome::kNoProcedure, {}, {}};
    }
}

// Takes the next piece of the oldest reply, which has to exist. For "1.5" plus newline and a
// request of 3 bytes, the first read gives "1.5" with reason 1 and the second the newline with
// reason 4. A request of 100 bytes with newline as termination character gives all 4 bytes with
// reason 6.
std::string Vxi11Server::ReadReply(Link& link, std::uint32_t requestSize, bool termCharSet, char termChar) {
    const std::string& reply = link.replies.front();
    std::size_t count = reply.size() - link.replyOffset;
    std::uint32_t reason = 0;
    if (termCharSet) {
        const std::size_t at = reply.find(termChar, link.replyOffset);
        if (at != std::string::npos) {
            count = at - link.replyOffset + 1;
            reason = kReasonChr;
        }
    }
    if (requestSize == 0) requestSize = 1;  // a read always moves forward
    if (count > requestSize) {
        count = requestSize;
        // Replaces the termination reason rather than adding to it: the cut falls before that
        // character. Some bytes are left over, so the end bit below cannot be set as well.
        reason = kReasonRequestCount;
    }
    const std::string data = reply.substr(link.replyOffset, count);
    link.replyOffset += count;
    // Also true for an empty reply, which is delivered as no data with the end bit. The offset has
    // to go back to 0, as it belongs to the front reply only.
    if (link.replyOffset == reply.size()) {
        reason |= kReasonEnd;
        link.replies.pop_front();
        link.replyOffset = 0;
    }
    return XdrWriter().I32(kVxNoError).U32(reason).Opaque(data).Take();
}

// Needs the client for both the lock and the device, so the map entry goes last. An unknown number
// is ignored.
void Vxi11Server::DestroyLink(std::uint32_t lid) {
    const auto it = links_.find(lid);
    if (it == links_.end()) return;
    // Its lock goes with it, on every protocol's clients.
    it->second.device->Locks().Unlock(it->second.client);
    it->second.device->RemoveClient(it->second.client);
    const auto connection = connections_.find(it->second.connection);
    if (connection != connections_.end() && connection->second.links > 0) --connection->second.links;
    links_.erase(it);
}

// ---- messages -------------------------------------------------------------------------

void Vxi11Server::StartDeviceOp(int id, Waiting& waiting, std::uint32_t lid) {
    // Shared with the callback, because the device may finish after the call has timed out, been
    // aborted or lost its connection, when waiting no longer exists.
    auto op = std::make_shared<DeviceOp>();
    waiting.op = op;
    const std::uint64_t serial = waiting.serial;
    Device::Done done = [this, id, serial, op](int result) {
        op->result = result;
        // If the device finishes inside the call below, started is still false and only the result
        // is stored; Call finds it on return. A later finish has to wake the parked call, through
        // the loop.
        if (op->started) loop_.After(0, [this, id, serial] { ResumeDeviceOp(id, serial); });
    };
    const Link& link = links_.at(lid);
    // Copied before the device is called, since the device may hang up and the link would be gone.
    const ClientId client = link.client;
    Device& device = *link.device;
    switch (waiting.call.procedure) {
        case kDeviceReadStb:
            device.ReadStatusByte(client, done);
            break;
        case kDeviceTrigger:
            log_.Event("vxi11 device_trigger link " + std::to_string(lid));
            device.Trigger(client, done);
            break;
        case kDeviceClear: {
            log_.Event("vxi11 device_clear link " + std::to_string(lid));
            Link& cleared = links_.at(lid);
            // Emptied before the device is told, so that a reply it delivers while clearing is
            // kept.
            cleared.replies.clear();
            cleared.replyOffset = 0;
            device.Clear(client, done);
            break;
        }
        default: {
            const bool remote = waiting.call.procedure == kDeviceRemote;
            log_.Event(std::string("vxi11 ") + (remote ? "device_remote" : "device_local") + " link " +
                       std::to_string(lid));
            device.SetRemote(client, remote, done);
            break;
        }
    }
    // The shared operation is touched here, not the link or connection, which may no longer exist.
    op->started = true;
}

// A device result that came after its call began to wait: the call goes on, if it still waits.
void Vxi11Server::ResumeDeviceOp(int id, std::uint64_t serial) {
    // The serial has to match: the connection may by now be waiting with a later call, which this
    // result does not belong to.
    const auto it = connections_.find(id);
    if (it == connections_.end() || !it->second.waiting || it->second.waiting->serial != serial) return;
    Waiting waiting = std::move(*it->second.waiting);
    it->second.waiting.reset();
    loop_.Cancel(waiting.timer);
    Run(id, std::move(waiting), false);
}

// Queues one whole reply for a link. The limit counts bytes not yet read and is tested before
// adding, so the queue may pass it by one reply; after that, replies are dropped whole, never cut,
// until the client reads.
void Vxi11Server::Deliver(Link& link, const std::string& bytes) {
    std::size_t pending = 0;
    for (const std::string& reply : link.replies) pending += reply.size();
    if (pending - link.replyOffset >= kOutputLimit) {
        log_.Event("reply dropped: link " + std::to_string(link.id) + " not reading (" + std::to_string(bytes.size()) +
                   " bytes)");
        return;
    }
    link.replies.push_back(bytes);
}

// Tells each link of this device that enabled service requests and whose connection has an
// interrupt channel. The status byte is only logged: the message carries the link's handle, and
// the client has to read the status itself. Two enabled links on one connection give two messages
// on the same channel.
void Vxi11Server::OnServiceRequest(const Device& device, int statusByte) {
    for (auto& [lid, link] : links_) {
        if (!link.srqEnabled || link.device != &device) continue;
        const auto it = connections_.find(link.connection);
        if (it == connections_.end() || !it->second.interrupt) continue;
        Connection& connection = it->second;
        log_.Event("vxi11 device_intr_srq link " + std::to_string(lid) + " stb " + std::to_string(statusByte));
        const std::string args = XdrWriter().Opaque(link.srqHandle).Take();
        connection.interrupt->Send(RpcCallMessage(connection.nextXid++, kInterruptProgram, 1, kDeviceIntrSrq, args));
    }
}

}  // namespace zxsim
