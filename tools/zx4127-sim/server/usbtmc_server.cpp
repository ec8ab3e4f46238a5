#include "server/usbtmc_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "server/net.hpp"

namespace zxsim {
namespace {

// Packets of the emulated bus: u8 op, u8 result (0 in requests), u16 0, u32 id, payload.
constexpr std::size_t kPacketHeader = 8;
constexpr std::size_t kMaxPacket = 128 * 1024;
enum Op : std::uint8_t {
    kList = 1,
    kOpen = 2,
    kBulkOut = 3,
    kBulkIn = 4,
    kControlIn = 5,
    kInterruptIn = 6,
    kClearHalt = 7,
    kCancel = 8,
};
enum Result : std::uint8_t {
    kOk = 0,
    kStall = 1,
    kGone = 2,
    kBusy = 3,
    kCancelled = 4,
    kBadRequest = 5,
    kNotFound = 6,
};

// The one USB488 interface of the device and its endpoints.
constexpr std::uint8_t kInterfaceNumber = 0;
constexpr std::uint8_t kProtocolUsb488 = 1;
constexpr std::uint8_t kBulkOutEndpoint = 0x01;
constexpr std::uint8_t kBulkInEndpoint = 0x82;
constexpr std::uint8_t kInterruptEndpoint = 0x83;
constexpr std::uint16_t kBulkMaxPacket = 512;
constexpr std::uint16_t kInterruptMaxPacket = 2;

// USBTMC bulk message ids, control requests and their status values.
constexpr std::uint8_t kDevDepMsgOut = 1;
constexpr std::uint8_t kRequestDevDepMsgIn = 2;
constexpr std::uint8_t kDevDepMsgIn = 2;
constexpr std::uint8_t kTriggerMsg = 128;
enum Request : std::uint8_t {
    kInitiateAbortBulkOut = 1,
    kCheckAbortBulkOutStatus = 2,
    kInitiateAbortBulkIn = 3,
    kCheckAbortBulkInStatus = 4,
    kInitiateClear = 5,
    kCheckClearStatus = 6,
    kGetCapabilities = 7,
    kIndicatorPulse = 64,
    kReadStatusByte = 128,
    kRenControl = 160,
    kGoToLocal = 161,
    kLocalLockout = 162,
};
constexpr std::uint8_t kStatusSuccess = 0x01;
constexpr std::uint8_t kStatusFailed = 0x80;
constexpr std::uint8_t kStatusTransferNotInProgress = 0x81;
constexpr std::uint8_t kRequestTypeInterface = 0xA1;
constexpr std::uint8_t kRequestTypeEndpoint = 0xA2;

// Notifications nobody has asked for yet are kept this many at most (the oldest go).
constexpr std::size_t kMaxNotifications = 16;

std::uint16_t U16(const char* p) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | (static_cast<unsigned char>(p[1]) << 8));
}
std::uint32_t U32(const char* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(p[i]);
    return v;
}
void PutU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}
void PutU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutText(std::string& out, const std::string& text) {
    const std::size_t n = std::min<std::size_t>(text.size(), 255);
    out.push_back(static_cast<char>(n));
    out.append(text, 0, n);
}

bool PeerIsTrusted(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof peer) return false;
    return peer.uid == ::geteuid() || peer.uid == 0;
}

std::string Hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", v);
    return text;
}

}  // namespace

UsbtmcServer::UsbtmcServer(EventLoop& loop, Instrument& instrument, WireLog& log)
    : loop_(loop), instrument_(instrument), log_(log) {
    // The host's reply that waited for a trigger another transport carried.
    client_ = instrument_.AddClient([this](const std::string& bytes, bool end) {
        Deliver(bytes, end);
        ServeBulkIn();
    });
    instrument_.AddServiceRequestListener([this](int stb) {
        if (interrupt_ == 0) return;
        log_.Event("usbtmc service request stb " + std::to_string(stb));
        Notify(0x81, static_cast<std::uint8_t>(stb & 0xFF));
    });
}

UsbtmcServer::~UsbtmcServer() {
    instrument_.RemoveClient(client_);
    if (busyTimer_ != 0) loop_.Cancel(busyTimer_);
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
    if (options.path.empty() || options.path.size() >= sizeof address.sun_path) {
        std::fprintf(stderr, "zx4127-sim: --usbtmc wants a path of 1 to %zu bytes\n", sizeof address.sun_path - 1);
        return false;
    }
    std::memcpy(address.sun_path, options.path.data(), options.path.size());
    // A socket left by a simulator that did not exit cleanly is replaced; anything else stays.
    struct stat st {};
    if (::lstat(options.path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        Fd probe(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
        if (probe.valid() && ::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            std::fprintf(stderr, "zx4127-sim: another program serves %s\n", options.path.c_str());
            return false;
        }
        ::unlink(options.path.c_str());
    }
    Fd listener(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener.valid()) return ReportFailure("usbtmc socket");
    // Only our user may connect; the peer check on every connection backs this up.
    const mode_t mask = ::umask(0077);
    const int bound = ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::umask(mask);
    if (bound != 0) return ReportFailure(("usbtmc bind " + options.path).c_str());
    if (::listen(listener.get(), SOMAXCONN) != 0) return ReportFailure("usbtmc listen");
    listener_ = std::move(listener);
    loop_.Watch(listener_.get(), POLLIN, [this](short) { Accept(); });
    const std::string resource =
        "USB0::" + Hex4(options_.vendorId) + "::" + Hex4(options_.productId) + "::" + options_.serial + "::INSTR";
    std::printf("USBTMC %s\nUSB %s\n", options_.path.c_str(), resource.c_str());
    std::fflush(stdout);
    log_.Event("usbtmc socket " + options_.path + " " + resource);
    return true;
}

void UsbtmcServer::Accept() {
    Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid()) return;
    if (!PeerIsTrusted(client.get())) {
        log_.Event("usbtmc connection of another user refused");
        return;
    }
    const int id = nextConnection_++;
    const int fd = client.get();
    connections_[id].fd = std::move(client);
    loop_.Watch(fd, POLLIN, [this, id](short) { OnPacket(id); });
}

void UsbtmcServer::CloseConnection(int id, const char* why) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    loop_.Unwatch(it->second.fd.get());
    connections_.erase(it);
    if (id == interrupt_) interrupt_ = 0;
    if (id != data_) return;
    data_ = 0;
    ren_ = false;  // REN is the host's line
    log_.Event(std::string("usbtmc host gone: ") + why);
    const std::string partial = framer_.TakePartial();
    if (!partial.empty()) log_.Received(partial);
    instrument_.ConnectionClosed(partial, client_);
    ResetDevice();
    // The interrupt channel belongs to the host that held the device.
    if (interrupt_ != 0) CloseConnection(interrupt_, why);
}

void UsbtmcServer::Send(int id, std::uint8_t op, std::uint8_t result, std::uint32_t requestId,
                        std::string_view payload) {
    const auto it = connections_.find(id);
    if (it == connections_.end()) return;
    std::string packet;
    packet.reserve(kPacketHeader + payload.size());
    packet.push_back(static_cast<char>(op));
    packet.push_back(static_cast<char>(result));
    PutU16(packet, 0);
    PutU32(packet, requestId);
    packet.append(payload);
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
    buffer.resize(kMaxPacket);
    const ssize_t n = ::recv(it->second.fd.get(), buffer.data(), buffer.size(), MSG_TRUNC);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
        CloseConnection(id, n == 0 ? "closed" : "receive failed");
        return;
    }
    const std::uint32_t requestId = static_cast<std::size_t>(n) >= kPacketHeader ? U32(buffer.data() + 4) : 0;
    const std::uint8_t op = static_cast<std::uint8_t>(buffer[0]);
    if (static_cast<std::size_t>(n) < kPacketHeader || static_cast<std::size_t>(n) > buffer.size() || buffer[1] != 0 ||
        buffer[2] != 0 || buffer[3] != 0) {
        Send(id, op, kBadRequest, requestId);
        return;
    }
    Handle(id, op, requestId, std::string_view(buffer).substr(kPacketHeader, static_cast<std::size_t>(n) - 8));
}

std::string UsbtmcServer::Record() const {
    std::string out;
    PutU16(out, options_.vendorId);
    PutU16(out, options_.productId);
    out.push_back(static_cast<char>(kInterfaceNumber));
    out.push_back(static_cast<char>(kProtocolUsb488));
    out.push_back(static_cast<char>(kBulkOutEndpoint));
    out.push_back(static_cast<char>(kBulkInEndpoint));
    out.push_back(static_cast<char>(kInterruptEndpoint));
    PutU16(out, kBulkMaxPacket);
    PutU16(out, kInterruptMaxPacket);
    PutText(out, options_.serial);
    PutText(out, options_.manufacturer);
    PutText(out, options_.product);
    return out;
}

void UsbtmcServer::Handle(int id, std::uint8_t op, std::uint32_t requestId, std::string_view payload) {
    Connection& connection = connections_.at(id);
    if (vanishing_ && id == data_) return;  // the device is leaving the bus
    if (op == kList) {
        Send(id, op, kOk, requestId, Record());
        return;
    }
    if (op == kOpen) {
        HandleOpen(id, requestId, payload);
        return;
    }
    if (op == kCancel) {
        HandleCancel(id, payload);
        return;
    }
    // Everything else needs the channel it belongs to, and one request at a time.
    const Role role = op == kInterruptIn ? Role::kInterrupt : Role::kData;
    if (connection.role != role || connection.pending) {
        Send(id, op, kBadRequest, requestId);
        return;
    }
    switch (op) {
        case kBulkOut: {
            bulkOut_.append(payload);
            if (bulkOutHalted_ || !ConsumeBulkOut()) {
                std::string written;
                PutU32(written, 0);
                Send(id, op, kStall, requestId, written);
                return;
            }
            // The device takes the bytes at once, busy instrument or not; what they ask for
            // runs afterwards.
            std::string written;
            PutU32(written, static_cast<std::uint32_t>(payload.size()));
            Send(id, op, kOk, requestId, written);
            RunMessages();
            return;
        }
        case kBulkIn:
        case kInterruptIn:
            if (payload.size() != 4 || U32(payload.data()) == 0) {
                Send(id, op, kBadRequest, requestId);
                return;
            }
            connection.pending = Pending{op, requestId, U32(payload.data())};
            if (op == kBulkIn) {
                ServeBulkIn();
            } else {
                ServeInterruptIn();
            }
            return;
        case kControlIn:
            HandleControl(id, requestId, payload);
            return;
        case kClearHalt: {
            const std::uint8_t endpoint = payload.size() == 1 ? static_cast<std::uint8_t>(payload[0]) : 0;
            if (endpoint == kBulkOutEndpoint) {
                bulkOutHalted_ = false;
                bulkOut_.clear();
            } else if (endpoint == kBulkInEndpoint) {
                staged_.clear();
                stagedAt_ = 0;
            } else if (endpoint != kInterruptEndpoint) {
                Send(id, op, kStall, requestId);
                return;
            }
            log_.Event("usbtmc clear halt " + Hex4(endpoint));
            Send(id, op, kOk, requestId);
            return;
        }
        default:
            Send(id, op, kBadRequest, requestId);
            return;
    }
}

void UsbtmcServer::HandleOpen(int id, std::uint32_t requestId, std::string_view payload) {
    Connection& connection = connections_.at(id);
    if (payload.size() < 7 || connection.role != Role::kNone ||
        payload.size() != 7u + static_cast<unsigned char>(payload[6])) {
        Send(id, kOpen, kBadRequest, requestId);
        return;
    }
    const std::uint8_t iface = static_cast<std::uint8_t>(payload[4]);
    const std::uint8_t channel = static_cast<std::uint8_t>(payload[5]);
    const std::string_view serial = payload.substr(7);
    if (U16(payload.data()) != options_.vendorId || U16(payload.data() + 2) != options_.productId ||
        serial != options_.serial || (iface != 0xFF && iface != kInterfaceNumber) || channel > 1) {
        Send(id, kOpen, kNotFound, requestId);
        return;
    }
    if (channel == 0) {
        if (data_ != 0) {
            Send(id, kOpen, kBusy, requestId);
            return;
        }
        ResetDevice();
        data_ = id;
        connection.role = Role::kData;
        log_.Event("usbtmc open");
    } else {
        // The interrupt channel comes second, from the host that holds the device.
        if (data_ == 0 || interrupt_ != 0) {
            Send(id, kOpen, kBusy, requestId);
            return;
        }
        interrupt_ = id;
        connection.role = Role::kInterrupt;
    }
    Send(id, kOpen, kOk, requestId, Record());
}

void UsbtmcServer::HandleCancel(int id, std::string_view payload) {
    if (payload.size() != 4) return;
    const auto it = connections_.find(id);
    if (it == connections_.end() || !it->second.pending || it->second.pending->id != U32(payload.data())) return;
    const Pending pending = *it->second.pending;
    it->second.pending.reset();
    Send(id, pending.op, kCancelled, pending.id);
}

void UsbtmcServer::HandleControl(int id, std::uint32_t requestId, std::string_view payload) {
    if (payload.size() != 8) {
        Send(id, kControlIn, kBadRequest, requestId);
        return;
    }
    const std::uint8_t type = static_cast<std::uint8_t>(payload[0]);
    const std::uint8_t request = static_cast<std::uint8_t>(payload[1]);
    const std::uint16_t value = U16(payload.data() + 2);
    const std::uint16_t index = U16(payload.data() + 4);
    const std::uint16_t length = U16(payload.data() + 6);
    const bool abort = request >= kInitiateAbortBulkOut && request <= kCheckAbortBulkInStatus;
    const bool addressed = abort
                               ? type == kRequestTypeEndpoint &&
                                     index == (request <= kCheckAbortBulkOutStatus ? kBulkOutEndpoint : kBulkInEndpoint)
                               : type == kRequestTypeInterface && index == kInterfaceNumber;
    std::string reply;
    auto status = [&reply](std::uint8_t s) { reply.push_back(static_cast<char>(s)); };
    switch (addressed ? request : 0) {
        case kGetCapabilities:
            status(kStatusSuccess);
            reply.push_back(0);
            PutU16(reply, 0x0100);  // bcdUSBTMC 1.00
            reply.push_back(0x04);  // indicator pulse
            reply.push_back(0x01);  // TermChar
            reply.append(6, '\0');
            PutU16(reply, 0x0100);  // bcdUSB488 1.00
            reply.push_back(0x07);  // USB488.2, REN/GTL/LLO, TRIGGER
            reply.push_back(0x0F);  // SCPI, SR1, RL1, DT1
            reply.append(8, '\0');
            break;
        case kReadStatusByte: {
            if (value < 2 || value > 127) {
                status(kStatusFailed);
                reply.push_back(static_cast<char>(value & 0xFF));
                reply.push_back(0);
                break;
            }
            const int stb = instrument_.ReadStatusByte();
            log_.Event("usbtmc read status byte " + std::to_string(stb));
            status(kStatusSuccess);
            reply.push_back(static_cast<char>(value));
            reply.push_back(0);  // the byte itself comes on Interrupt-IN
            Notify(static_cast<std::uint8_t>(0x80 | value), static_cast<std::uint8_t>(stb & 0xFF));
            break;
        }
        case kInitiateClear:
            log_.Event("usbtmc device clear");
            ResetDevice();
            instrument_.DeviceClear(client_);
            status(kStatusSuccess);
            break;
        case kCheckClearStatus:
            status(kStatusSuccess);
            reply.push_back(0);  // nothing left in the FIFO
            break;
        case kInitiateAbortBulkIn: {
            const std::uint8_t tag = static_cast<std::uint8_t>(value & 0xFF);
            const bool inProgress =
                (request_ && request_->tag == tag) || (stagedAt_ < staged_.size() && stagedTag_ == tag);
            if (inProgress) {
                log_.Event("usbtmc abort bulk-in " + std::to_string(tag));
                // What the aborted transfer did not carry of its message is dropped with it, so
                // the host's next query does not read the tail of this one.
                if (stagedAt_ < staged_.size() && replyAt_ > 0 && !replies_.empty()) {
                    replies_.pop_front();
                    replyAt_ = 0;
                }
                request_.reset();
                staged_.clear();
                stagedAt_ = 0;
            }
            // A reply the busy instrument has yet to give belongs to the read given up on.
            if (busy_) dropBusyReplies_ = true;
            status(inProgress ? kStatusSuccess : kStatusTransferNotInProgress);
            reply.push_back(static_cast<char>(inProgress ? tag : lastInTag_));
            break;
        }
        case kCheckAbortBulkInStatus:
        case kCheckAbortBulkOutStatus:
            status(kStatusSuccess);
            reply.append(3, '\0');  // bmAbortBulkIn: the FIFO is empty
            PutU32(reply, 0);       // NBYTES_RXD / NBYTES_TXD
            break;
        case kInitiateAbortBulkOut:
            bulkOut_.clear();
            status(kStatusSuccess);
            reply.push_back(static_cast<char>(value & 0xFF));
            break;
        case kIndicatorPulse:
            log_.Event("usbtmc indicator pulse");
            status(kStatusSuccess);
            break;
        case kRenControl:
            ren_ = (value & 0xFF) != 0;
            if (!ren_) instrument_.SetRemote(false);
            log_.Event(std::string("usbtmc ren ") + (ren_ ? "asserted" : "released"));
            status(kStatusSuccess);
            break;
        case kGoToLocal:
            instrument_.SetRemote(false);
            log_.Event("usbtmc go to local");
            status(kStatusSuccess);
            break;
        case kLocalLockout:
            log_.Event("usbtmc local lockout");
            status(kStatusSuccess);
            break;
        default:
            // A real device stalls the control pipe on a request it does not know.
            log_.Event("usbtmc control request " + std::to_string(request) + " stalled");
            Send(id, kControlIn, kStall, requestId);
            return;
    }
    if (reply.size() > length) reply.resize(length);
    Send(id, kControlIn, kOk, requestId, reply);
}

bool UsbtmcServer::ConsumeBulkOut() {
    auto halt = [this](const char* why) {
        log_.Event(std::string("usbtmc bulk-out halted: ") + why);
        bulkOutHalted_ = true;
        bulkOut_.clear();
        return false;
    };
    while (bulkOut_.size() >= 12) {
        const std::uint8_t msgId = static_cast<std::uint8_t>(bulkOut_[0]);
        const std::uint8_t tag = static_cast<std::uint8_t>(bulkOut_[1]);
        if (tag == 0 || static_cast<std::uint8_t>(bulkOut_[2]) != static_cast<std::uint8_t>(~tag)) {
            return halt("bad bTag");
        }
        const std::uint32_t size = U32(bulkOut_.data() + 4);
        const std::uint8_t attributes = static_cast<std::uint8_t>(bulkOut_[8]);
        if (msgId == kDevDepMsgOut) {
            if (size > kMaxTransfer) return halt("transfer too large");
            const std::size_t whole = 12 + size + (4 - size % 4) % 4;
            if (bulkOut_.size() < whole) return true;
            inbox_.push_back(Inbound{false, bulkOut_.substr(12, size), (attributes & 0x01) != 0});
            bulkOut_.erase(0, whole);
        } else if (msgId == kRequestDevDepMsgIn) {
            // The device's USB side answers requests while the instrument is busy.
            request_ = InRequest{tag, size, (attributes & 0x02) != 0, bulkOut_[9]};
            lastInTag_ = tag;
            bulkOut_.erase(0, 12);
            ServeBulkIn();
        } else if (msgId == kTriggerMsg) {
            bulkOut_.erase(0, 12);
            inbox_.push_back(Inbound{true, {}, false});
        } else {
            return halt("unknown MsgID");
        }
    }
    return true;
}

// Program messages and triggers in the order they came, each once the instrument is no longer
// busy with the one before (a latency fault).
void UsbtmcServer::RunMessages() {
    std::string text;
    std::string raw;
    while (!busy_ && !vanishing_ && data_ != 0) {
        if (framer_.Next(text, raw)) {
            log_.Received(raw);
            Execute(text);
            continue;
        }
        if (inbox_.empty()) return;
        Inbound next = std::move(inbox_.front());
        inbox_.pop_front();
        if (next.trigger) {
            log_.Event("usbtmc trigger");
            Execute("*TRG");
            continue;
        }
        // Remote once addressed with REN asserted, as a USB488 device becomes.
        if (ren_) instrument_.SetRemote(true);
        log_.RawReceived(next.data);
        framer_.Append(next.data);
        if (!next.data.empty()) lastByte_ = next.data.back();
        if (next.eom && lastByte_ != '\n') {
            framer_.Append("\n");  // EOM ends the program message
            lastByte_ = '\n';
        }
        if (framer_.TakeOverrun()) instrument_.ReportError(kInputBufferOverrun);
    }
}

void UsbtmcServer::Execute(std::string_view message) {
    const std::vector<Action> actions = instrument_.ProcessMessage(message, client_);
    RunActions(std::deque<Action>(actions.begin(), actions.end()));
}

// Carries out the instrument's actions. A delay makes the instrument busy for that long on a
// timer: the device's USB side stays responsive meanwhile (requests, cancels, aborts, clear).
void UsbtmcServer::RunActions(std::deque<Action> actions) {
    while (!actions.empty()) {
        const Action action = std::move(actions.front());
        actions.pop_front();
        if (action.kind == Action::kDelay) {
            busy_ = true;
            busyTimer_ = loop_.After(action.delayMs, [this, rest = std::move(actions)]() mutable {
                busy_ = false;
                busyTimer_ = 0;
                RunActions(std::move(rest));
                RunMessages();
            });
            return;
        }
        if (action.kind == Action::kClose) {
            vanishing_ = true;
            loop_.After(0, [this] { Vanish(); });
            return;
        }
        // Bytes right before a hang-up are a reply cut off: they go without EOM.
        const bool cut = !actions.empty() && actions.front().kind == Action::kClose;
        if (instrument_.Forward(action, client_, !cut)) continue;  // another client's reply
        if (dropBusyReplies_) {
            // The host aborted its read or cleared the device while this reply was on its way.
            log_.Event("reply dropped: read aborted (" + std::to_string(action.bytes.size()) + " bytes)");
            continue;
        }
        Deliver(action.bytes, !cut);
    }
    dropBusyReplies_ = false;
    ServeBulkIn();
}

void UsbtmcServer::Deliver(const std::string& bytes, bool end) {
    std::size_t pending = 0;
    for (const Reply& reply : replies_) pending += reply.bytes.size();
    if (pending - replyAt_ >= kOutputLimit) {
        log_.Event("reply dropped: host not reading (" + std::to_string(bytes.size()) + " bytes)");
        return;
    }
    log_.Sent(bytes);
    replies_.push_back(Reply{bytes, end});
}

// Answers the pending Bulk-IN from the transfer being handed out, or makes the next transfer
// when the host has asked for one and a reply is there; otherwise the device NAKs on.
void UsbtmcServer::ServeBulkIn() {
    const auto it = connections_.find(data_);
    if (it == connections_.end() || !it->second.pending || it->second.pending->op != kBulkIn) return;
    if (stagedAt_ == staged_.size() && request_ && !replies_.empty()) {
        const InRequest request = *request_;
        request_.reset();
        const Reply& front = replies_.front();
        std::size_t n = std::min<std::size_t>(front.bytes.size() - replyAt_, request.max);
        bool atTermchar = false;
        if (request.termcharEnabled) {
            const std::size_t found = front.bytes.find(request.termchar, replyAt_);
            if (found != std::string::npos && found < replyAt_ + n) {
                n = found + 1 - replyAt_;
                atTermchar = true;
            }
        }
        const bool last = replyAt_ + n == front.bytes.size();
        const bool eom = last && front.end;
        std::string transfer;
        transfer.push_back(static_cast<char>(kDevDepMsgIn));
        transfer.push_back(static_cast<char>(request.tag));
        transfer.push_back(static_cast<char>(~request.tag & 0xFF));
        transfer.push_back(0);
        PutU32(transfer, static_cast<std::uint32_t>(n));
        transfer.push_back(static_cast<char>((eom ? 0x01 : 0) | (atTermchar ? 0x02 : 0)));
        transfer.append(3, '\0');
        transfer.append(front.bytes, replyAt_, n);
        transfer.append((4 - n % 4) % 4, '\0');
        if (last) {
            replies_.pop_front();
            replyAt_ = 0;
        } else {
            replyAt_ += n;
        }
        staged_ = std::move(transfer);
        stagedAt_ = 0;
        stagedTag_ = request.tag;
    }
    if (stagedAt_ == staged_.size()) return;
    const Pending pending = *it->second.pending;
    it->second.pending.reset();
    const std::size_t n = std::min<std::size_t>(pending.capacity, staged_.size() - stagedAt_);
    const std::string_view piece = std::string_view(staged_).substr(stagedAt_, n);
    stagedAt_ += n;
    Send(data_, kBulkIn, kOk, pending.id, piece);
    if (stagedAt_ == staged_.size()) {
        staged_.clear();
        stagedAt_ = 0;
    }
}

void UsbtmcServer::Notify(std::uint8_t notify1, std::uint8_t notify2) {
    if (notifications_.size() == kMaxNotifications) notifications_.pop_front();
    notifications_.push_back({notify1, notify2});
    ServeInterruptIn();
}

void UsbtmcServer::ServeInterruptIn() {
    const auto it = connections_.find(interrupt_);
    if (it == connections_.end() || !it->second.pending || notifications_.empty()) return;
    const Pending pending = *it->second.pending;
    it->second.pending.reset();
    const std::array<std::uint8_t, 2> note = notifications_.front();
    notifications_.pop_front();
    const std::size_t n = std::min<std::size_t>(pending.capacity, note.size());
    Send(interrupt_, kInterruptIn, kOk, pending.id, std::string_view(reinterpret_cast<const char*>(note.data()), n));
}

void UsbtmcServer::ResetDevice() {
    if (busy_) dropBusyReplies_ = true;
    inbox_.clear();
    bulkOut_.clear();
    bulkOutHalted_ = false;
    framer_ = MessageFramer();
    lastByte_ = '\n';
    request_.reset();
    replies_.clear();
    replyAt_ = 0;
    staged_.clear();
    stagedAt_ = 0;
    notifications_.clear();
}

// A hang-up fault: the device leaves the bus. What a pending Bulk-IN can take of a cut reply
// goes first; the host's connections then close, and the device may be opened again.
void UsbtmcServer::Vanish() {
    vanishing_ = false;
    ServeBulkIn();
    log_.Event("usbtmc device gone (fault)");
    if (data_ != 0) CloseConnection(data_, "closed by fault");
}

}  // namespace zxsim
