/*
 * Carries a simulated USB device over a local packet socket, one request per packet, with the
 * event loop driving everything. A new connection passes a user check and gets an id; its packets
 * then go through decoding to a handler, which asks the device and sends a reply bearing the
 * request's id. A Bulk-IN or Interrupt-IN without data stays pending on its connection until the
 * device's ready callback or a cancel ends it. The ids of the data and interrupt connections, 0
 * for none, decide who is served, and closing the data connection detaches the device and closes
 * the interrupt one too.
 */
#include "server/usbtmc_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include "server/net.hpp"
#include "server/usbtmc_wire.hpp"

namespace zxsim {
namespace {

// The process at the other end, as it was when it connected; nullopt when unknown.
std::optional<ucred> Peer(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return std::nullopt;
    return peer;
}

std::string Hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

}  // namespace

// The callbacks use members declared after device_, so the device must not call them from its own
// constructor. Service requests reach the device only while an interrupt channel is open.
UsbtmcServer::UsbtmcServer(EventLoop& loop, Instrument& instrument, WireLog& log)
    : loop_(loop),
      log_(log),
      device_(loop, instrument, log,
              UsbtmcDevice::Bus{[this] { ServeBulkIn(); }, [this] { ServeInterruptIn(); },
                                [this](const char* why) {
                                    if (data_ != 0) CloseConnection(data_, why);
                                }}) {
    instrument.AddServiceRequestListener([this](int stb) {
        if (interrupt_ != 0) device_.ServiceRequest(stb);
    });
}

// The watches hold callbacks on this object, so they go first. The socket file is removed only if
// this server got as far as listening on it.
UsbtmcServer::~UsbtmcServer() {
    for (auto& [id, connection] : connections_) loop_.Unwatch(connection.fd.get());
    if (listener_.valid()) {
        loop_.Unwatch(listener_.get());
        ::unlink(options_.path.c_str());
    }
}

bool UsbtmcServer::Open(const UsbtmcOptions& options) {
    options_ = options;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which the zeroed address supplies: with a
    // sun_path of 108 bytes, 107 is the longest path.
    if (options.path.empty() || options.path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "zx4127-sim: --usbtmc wants a path of 1 to %zu bytes\n", sizeof address.sun_path - 1);
        return false;
    }
    std::memcpy(address.sun_path, options.path.data(), options.path.size());
    // A socket left by a simulator that did not exit cleanly is replaced; anything else stays.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path is not taken for a socket and
    // stays; bind then fails.
    if (::lstat(options.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        Fd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        // A connection that succeeds proves that somebody still listens there; after a failed one
        // the socket file counts as left over.
        if (probe.valid() && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::fprintf(stderr, "zx4127-sim: another program serves %s\n", options.path.c_str());
            return false;
        }
        ::unlink(options.path.c_str());
    }
    // Non-blocking, because a client can vanish between the poll and the accept, which would
    // otherwise stall the whole event loop.
    Fd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) return ReportFailure("usbtmc socket");
    // Only our user may connect; the peer check on every connection backs this up.
    const mode_t mask = ::umask(0077);
    // bind creates the socket file, so the mask has to be in force here. The mask belongs to the
    // whole process and is restored before the result is looked at.
    const int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(mask);
    if (bound != 0) return ReportFailure(("usbtmc bind " + options.path).c_str());
    if (::listen(listener.get(), SOMAXCONN) != 0) return ReportFailure("usbtmc listen");
    // Kept only once listening works: the destructor unlinks the path whenever listener_ is valid.
    listener_ = std::move(listener);
    loop_.Watch(listener_.get(), POLLIN, [this](short) { Accept(); });
    // With the default ids this gives USB0::0x5A58::0x4127::serial::INSTR.
    const std::string resource =
        "USB0::" + Hex4(options_.vendorId) + "::" + Hex4(options_.productId) + "::" + options_.serial + "::INSTR";
    std::printf("USBTMC %s\nUSB %s\n", options_.path.c_str(), resource.c_str());
    // A stdout that is a pipe is buffered in blocks; without the flush a parent process waiting
    // for these lines would not see them yet.
    std::fflush(stdout);
    log_.Event("usbtmc socket " + options_.path + " " + resource);
    return true;
}

void UsbtmcServer::Accept() {
    Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid()) return;
    const std::optional<ucred> peer = Peer(client.get());
    if (!peer || (peer->uid != ::geteuid() && peer->uid != 0)) {
        log_.Event("usbtmc connection of another user refused");
        return;
    }
    // Connections are known by a growing id, since the kernel reuses descriptors: a late call with
    // the id of a closed connection finds nothing instead of hitting a newer one.
    const int id = nextConnection_++;
    const int fd = client.get();
    connections_[id].fd = std::move(client);
    connections_[id].process = peer->pid;
    loop_.Watch(fd, POLLIN, [this, id](short) { OnPacket(id); });
}

// The entry and data_ are cleared before Detach, so a ready callback raised from there finds no
// connection to serve. The call for the interrupt channel goes one level deep, as data_ is 0 by
// then. Closing the interrupt channel alone leaves the device attached. An unknown id is ignored.
void UsbtmcServer::CloseConnection(int id, const char* why) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    loop_.Unwatch(it->second.fd.get());
    connections_.erase(it);
    if (id == interrupt_) interrupt_ = 0;
    if (id != data_) return;
    data_ = 0;
    device_.Detach(why);
    // The interrupt channel belongs to the host that held the device.
    if (interrupt_ != 0) CloseConnection(interrupt_, why);
}

// A failed send erases the connection, so callers must not use a reference or iterator to it
// afterwards; they copy and clear a pending request first.
void UsbtmcServer::Send(int id, std::uint8_t op, std::uint8_t result, std::uint32_t requestId,
                        std::string_view payload) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    const std::string packet = EncodeBusPacket(op, result, requestId, payload);
    // The host waits for each reply before its next request, so the buffer has room; a
    // host that cannot take one is gone.
    if (::send(it->second.fd.get(), packet.data(), packet.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0) {
        CloseConnection(id, "send failed");
    }
}

void UsbtmcServer::OnPacket(int id) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    // One buffer for every packet: clearing 128 KiB per packet would cost more than the packet.
    std::string& buffer = receiveBuffer_;
    // After the first packet the buffer already has this size, so the resize writes nothing. The
    // payload passed to Handle is a view into it, valid until the next receive.
    buffer.resize(kMaxBusPacket);
    const ssize_t n = ::recv(it->second.fd.get(), buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    // An empty packet also reads as 0 and so counts as a close.
    if (n <= 0) {
        CloseConnection(id, n == 0 ? "closed" : "receive failed");
        return;
    }
    // MSG_TRUNC gives the whole size of a packet larger than the buffer: one too large to serve.
    const std::size_t size = static_cast<std::size_t>(n);
    BusPacket packet;
    const bool whole = DecodeBusPacket(std::string_view(buffer).substr(0, std::min(size, buffer.size())), packet);
    if (!whole || size > buffer.size()) {
        // Decoding fills in the op and id as far as the bytes reach, so even a refused packet gets
        // a reply the host can match.
        Send(id, packet.op, kBusBadRequest, packet.id);
        return;
    }
    Handle(id, packet.op, packet.id, packet.payload);
}

std::string UsbtmcServer::Record() const {
    return EncodeDeviceRecord(UsbDeviceRecord{options_.vendorId, options_.productId, options_.serial,
                                              options_.manufacturer, options_.product});
}

// List and cancel come before the role check: a list needs no open device, and a cancel has to get
// through while a request is pending.
void UsbtmcServer::Handle(int id, std::uint8_t op, std::uint32_t requestId, std::string_view payload) {
    Connection& connection = connections_.at(id);
    if (device_.Leaving() && id == data_) return;  // the device is leaving the bus
    if (op == kBusList) {
        Send(id, op, kBusOk, requestId, Record());
        return;
    }
    if (op == kBusOpen) {
        HandleOpen(id, requestId, payload);
        return;
    }
    if (op == kBusCancel) {
        HandleCancel(id, payload);
        return;
    }
    // Everything else needs the channel it belongs to, and one request at a time.
    const Role role = op == kBusInterruptIn ? Role::kInterrupt : Role::kData;
    // A connection that has opened nothing has the role kNone, which matches neither channel, so
    // its transfers are refused here.
    if (connection.role != role || connection.pending) {
        Send(id, op, kBusBadRequest, requestId);
        return;
    }
    switch (op) {
        case kBusBulkOut:
            HandleBulkOut(id, requestId, payload);
            return;
        case kBusBulkIn:
        case kBusInterruptIn: {
            std::uint32_t capacity = 0;
            if (!DecodeBusWord(payload, capacity) || capacity == 0) {
                Send(id, op, kBusBadRequest, requestId);
                return;
            }
            // Stored before serving, because the serve functions answer from the pending entry. If
            // the device has nothing now, the entry stays for its ready callback.
            connection.pending = Pending{op, requestId, capacity};
            if (op == kBusBulkIn) {
                ServeBulkIn();
            } else {
                ServeInterruptIn();
            }
            return;
        }
        case kBusControlIn:
            HandleControl(id, requestId, payload);
            return;
        case kBusClearHalt:
            HandleClearHalt(id, requestId, payload);
            return;
        default:
            Send(id, op, kBusBadRequest, requestId);
            return;
    }
}

void UsbtmcServer::HandleOpen(int id, std::uint32_t requestId, std::string_view payload) {
    Connection& connection = connections_.at(id);
    BusOpenRequest request;
    // A connection takes one role for its lifetime; a second open on it is a bad request.
    if (connection.role != Role::kNone || !DecodeOpenRequest(payload, request)) {
        Send(id, kBusOpen, kBusBadRequest, requestId);
        return;
    }
    // The serial must match exactly, while interface 0xFF stands for any interface. Channel 0 is
    // data and 1 is interrupt.
    if (request.vendorId != options_.vendorId || request.productId != options_.productId ||
        request.serial != options_.serial ||
        (request.interfaceNumber != 0xFF && request.interfaceNumber != kUsbInterfaceNumber) || request.channel > 1) {
        Send(id, kBusOpen, kBusNotFound, requestId);
        return;
    }
    if (request.channel == 0) {
        if (data_ != 0) {
            Send(id, kBusOpen, kBusBusy, requestId);
            return;
        }
        device_.Attach();
        data_ = id;
        connection.role = Role::kData;
    } else {
        // The interrupt channel comes second, from the host that holds the device: the process
        // that opened the data channel, not merely another program of the same user.
        if (data_ == 0 || interrupt_ != 0 || connections_.at(data_).process != connection.process) {
            Send(id, kBusOpen, kBusBusy, requestId);
            return;
        }
        interrupt_ = id;
        connection.role = Role::kInterrupt;
    }
    Send(id, kBusOpen, kBusOk, requestId, Record());
}

// A cancel gets no reply of its own: the request it names is answered as cancelled. One that
// arrives after the answer went out matches nothing and is dropped.
void UsbtmcServer::HandleCancel(int id, std::string_view payload) {
    std::uint32_t cancelled = 0;
    if (!DecodeBusWord(payload, cancelled)) return;
    const auto it = connections_.find(id);
    if (it == connections_.end() || !it->second.pending || it->second.pending->id != cancelled) return;
    const Pending pending = *it->second.pending;
    it->second.pending.reset();
    Send(id, pending.op, kBusCancelled, pending.id);
}

// The reply carries the byte count taken: all of the payload, or 0 on a stall. It goes out before
// RunMessages, since running a message can make the device leave and close this connection.
void UsbtmcServer::HandleBulkOut(int id, std::uint32_t requestId, std::string_view payload) {
    std::string written;
    if (!device_.BulkOut(payload)) {
        AppendU32(written, 0);
        Send(id, kBusBulkOut, kBusStall, requestId, written);
        return;
    }
    AppendU32(written, static_cast<std::uint32_t>(payload.size()));
    Send(id, kBusBulkOut, kBusOk, requestId, written);
    device_.RunMessages();
}

void UsbtmcServer::HandleControl(int id, std::uint32_t requestId, std::string_view payload) {
    ControlSetup setup;
    if (!DecodeControlSetup(payload, setup)) {
        Send(id, kBusControlIn, kBusBadRequest, requestId);
        return;
    }
    const std::optional<std::string> reply = device_.Control(setup);
    if (!reply) {
        Send(id, kBusControlIn, kBusStall, requestId);
        return;
    }
    Send(id, kBusControlIn, kBusOk, requestId, *reply);
}

void UsbtmcServer::HandleClearHalt(int id, std::uint32_t requestId, std::string_view payload) {
    // A payload that is not exactly one byte is read as endpoint 0, and the device decides on
    // that.
    const std::uint8_t endpoint = payload.size() == 1 ? static_cast<std::uint8_t>(payload[0]) : 0;
    if (!device_.ClearHalt(endpoint)) {
        Send(id, kBusClearHalt, kBusStall, requestId);
        return;
    }
    log_.Event("usbtmc clear halt " + Hex4(endpoint));
    Send(id, kBusClearHalt, kBusOk, requestId);
}

// Runs both for a new request and when the device reports data. Ids start at 1, so with data_ at 0
// the lookup fails. The device is asked only when a request waits, so no data is taken from it
// without a receiver.
void UsbtmcServer::ServeBulkIn() {
    const auto it = connections_.find(data_);
    if (it == connections_.end() || !it->second.pending || it->second.pending->op != kBusBulkIn) return;
    const std::optional<std::string> piece = device_.BulkIn(it->second.pending->capacity);
    if (!piece) return;
    const Pending pending = *it->second.pending;
    it->second.pending.reset();
    Send(data_, kBusBulkIn, kBusOk, pending.id, *piece);
}

// No check of the op is needed: the role check in Handle lets only Interrupt-IN become pending on
// this channel.
void UsbtmcServer::ServeInterruptIn() {
    const auto it = connections_.find(interrupt_);
    if (it == connections_.end() || !it->second.pending) return;
    const std::optional<std::string> note = device_.InterruptIn(it->second.pending->capacity);
    if (!note) return;
    const Pending pending = *it->second.pending;
    it->second.pending.reset();
    Send(interrupt_, kBusInterruptIn, kBusOk, pending.id, *note);
}

}  // namespace zxsim
