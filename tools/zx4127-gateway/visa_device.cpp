#include "visa_device.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vi_visa.h"

namespace zxgw {
namespace {

constexpr int kOk = 0;
constexpr std::size_t kChunk = 65536;

// A program message that asks for a reply: a '?' outside quoted strings.
bool HasQuery(const std::string& message) {
    char quote = 0;
    for (char c : message) {
        if (quote != 0) {
            if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '?') {
            return true;
        }
    }
    return false;
}

// Statuses after which the session is worth nothing: closed, and opened again before the next job.
bool InstrumentLost(ViStatus status) {
    return status == VI_ERROR_CONN_LOST || status == VI_ERROR_IO || status == VI_ERROR_INV_OBJECT ||
           status == VI_ERROR_RSRC_NFOUND || status == VI_ERROR_ABORT;
}

std::string Hex(ViStatus status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

}  // namespace

VisaDevice::VisaDevice(zxsim::EventLoop& loop, zxsim::WireLog& log, VisaDeviceOptions options)
    : loop_(loop), log_(log), options_(std::move(options)) {}

VisaDevice::~VisaDevice() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        jobs_.clear();
    }
    wake_.notify_all();
    if (worker_.joinable()) worker_.join();
    if (pollTimer_ != 0) loop_.Cancel(pollTimer_);
    if (wakeRead_.valid()) loop_.Unwatch(wakeRead_.get());
}

bool VisaDevice::Start() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    wakeRead_ = zxsim::Fd(fds[0]);
    wakeWrite_ = zxsim::Fd(fds[1]);
    loop_.Watch(wakeRead_.get(), POLLIN, [this](short) { OnWake(); });
    worker_ = std::thread([this] { WorkerLoop(); });
    // The first job opens the instrument, so a missing one is reported at once.
    Enqueue(
        0, [](std::uint32_t) { return Outcome{}; }, [](const Outcome&) {});
    if (options_.pollMs > 0) {
        pollTimer_ = loop_.After(options_.pollMs, [this] {
            pollTimer_ = 0;
            PollStatus();
        });
    }
    return true;
}

// ---- on the loop ----------------------------------------------------------------------

zxsim::ClientId VisaDevice::AddClient(Client client) {
    const zxsim::ClientId id = nextClient_++;
    peers_[id].client = std::move(client);
    return id;
}

void VisaDevice::RemoveClient(zxsim::ClientId id) { peers_.erase(id); }

void VisaDevice::Enqueue(zxsim::ClientId id, std::function<Outcome(std::uint32_t)> work,
                         std::function<void(const Outcome&)> finish) {
    if (id != 0) {
        const auto it = peers_.find(id);
        if (it == peers_.end()) return;
        if (it->second.queued >= options_.maxQueuedPerClient) {
            // A client that sends without waiting for the instrument is dropped, not queued for ever.
            const auto hangUp = it->second.client.hangUp;
            hangUp("too many requests waiting for the instrument");
            return;
        }
        ++it->second.queued;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        jobs_.push_back(Job{id, std::move(work), std::move(finish)});
    }
    wake_.notify_one();
}

void VisaDevice::Write(zxsim::ClientId id, std::string_view bytes, bool end) {
    auto it = peers_.find(id);
    if (it == peers_.end()) return;
    log_.RawReceived(bytes);
    Peer& peer = it->second;
    if (peer.input.size() + bytes.size() > options_.maxReply) {
        const auto hangUp = peer.client.hangUp;
        hangUp("message too long");
        return;
    }
    peer.input.append(bytes.data(), bytes.size());
    if (!end) return;
    std::string message = std::move(peer.input);
    peer.input.clear();
    log_.Received(message);
    // The reply is read in the same job as its query, so no other client's exchange comes
    // between them, whether the client then waits for it (HiSLIP) or asks (VXI-11).
    const bool read = HasQuery(message);
    if (read) ++peer.pendingReplies;
    const std::uint64_t clears = peer.clears;
    Enqueue(
        id,
        [this, message, read](std::uint32_t session) {
            Outcome outcome;
            ViUInt32 written = 0;
            std::string bytes = message;
            if (lineFeedEnds_ && (bytes.empty() || bytes.back() != '\n')) bytes += '\n';  // END as the line has it
            const ViStatus status = viWrite(session, reinterpret_cast<ViConstBuf>(bytes.data()),
                                            static_cast<ViUInt32>(bytes.size()), &written);
            if (status < VI_SUCCESS) {
                outcome.result = status;
                outcome.instrumentLost = InstrumentLost(status);
                return outcome;
            }
            return read ? ReadUntilEnd(session) : outcome;
        },
        [this, id, read, clears](const Outcome& outcome) {
            const auto peer = peers_.find(id);
            if (peer == peers_.end()) return;
            if (read && peer->second.pendingReplies > 0) --peer->second.pendingReplies;
            if (outcome.instrumentLost) {
                const auto hangUp = peer->second.client.hangUp;
                hangUp("the instrument went away");
                return;
            }
            if (!outcome.hasReply) return;              // a time-out: the client's own time-out tells it
            if (peer->second.clears != clears) return;  // a device clear came after the query
            log_.Sent(outcome.reply);
            const auto reply = peer->second.client.reply;
            reply(outcome.reply, true);
        });
}

void VisaDevice::WantReply(zxsim::ClientId id) {
    const auto it = peers_.find(id);
    if (it == peers_.end() || it->second.pendingReplies > 0) return;
    ++it->second.pendingReplies;
    const std::uint64_t clears = it->second.clears;
    Enqueue(
        id, [this](std::uint32_t session) { return ReadUntilEnd(session); },
        [this, id, clears](const Outcome& outcome) {
            const auto peer = peers_.find(id);
            if (peer == peers_.end()) return;
            if (peer->second.pendingReplies > 0) --peer->second.pendingReplies;
            if (outcome.instrumentLost) {
                const auto hangUp = peer->second.client.hangUp;
                hangUp("the instrument went away");
                return;
            }
            if (!outcome.hasReply || peer->second.clears != clears) return;
            log_.Sent(outcome.reply);
            const auto reply = peer->second.client.reply;
            reply(outcome.reply, true);
        });
}

void VisaDevice::ReadStatusByte(zxsim::ClientId id, Done done) {
    Enqueue(
        id,
        [](std::uint32_t session) {
            Outcome outcome;
            ViUInt16 stb = 0;
            ViStatus status = viReadSTB(session, &stb);
            if (status == VI_ERROR_NSUP_OPER) {
                // A line without a serial poll: the common query answers it.
                ViUInt32 count = 0;
                status = viWrite(session, reinterpret_cast<ViConstBuf>("*STB?\n"), 6, &count);
                char text[32] = {};
                if (status >= VI_SUCCESS)
                    status = viRead(session, reinterpret_cast<ViPBuf>(text), sizeof text - 1, &count);
                if (status >= VI_SUCCESS) stb = static_cast<ViUInt16>(std::strtol(text, nullptr, 10));
            }
            outcome.result = status < VI_SUCCESS ? static_cast<int>(Device::kFailed) : (stb & 0xFF);
            outcome.instrumentLost = InstrumentLost(status);
            return outcome;
        },
        [this, done](const Outcome& outcome) {
            // Every status byte seen counts for the request bit's edges, a client's as a poll's.
            if (outcome.result >= 0) OnStatus(outcome.result);
            done(outcome.result);
        });
}

void VisaDevice::Clear(zxsim::ClientId id, Done done) {
    const auto it = peers_.find(id);
    if (it != peers_.end()) {
        // Its unfinished message and every reply still on its way go with the clear.
        it->second.input.clear();
        ++it->second.clears;
    }
    Enqueue(
        id,
        [](std::uint32_t session) {
            Outcome outcome;
            const ViStatus status = viClear(session);
            outcome.result = status < VI_SUCCESS && status != VI_ERROR_NSUP_OPER ? Device::kFailed : kOk;
            outcome.instrumentLost = InstrumentLost(status);
            return outcome;
        },
        [done](const Outcome& outcome) { done(outcome.result); });
}

void VisaDevice::Trigger(zxsim::ClientId id, Done done) {
    Enqueue(
        id,
        [](std::uint32_t session) {
            Outcome outcome;
            ViStatus status = viAssertTrigger(session, VI_TRIG_PROT_DEFAULT);
            if (status == VI_ERROR_NSUP_OPER) {
                ViUInt32 count = 0;
                status = viWrite(session, reinterpret_cast<ViConstBuf>("*TRG\n"), 5, &count);
            }
            outcome.result = status < VI_SUCCESS ? Device::kFailed : kOk;
            outcome.instrumentLost = InstrumentLost(status);
            return outcome;
        },
        [done](const Outcome& outcome) { done(outcome.result); });
}

void VisaDevice::SetRemote(zxsim::ClientId id, bool remote, Done done) {
    Enqueue(
        id,
        [remote](std::uint32_t session) {
            Outcome outcome;
            const ViStatus status =
                viGpibControlREN(session, remote ? VI_GPIB_REN_ASSERT_ADDRESS : VI_GPIB_REN_DEASSERT_GTL);
            // A line without remote/local has nothing to do.
            outcome.result = status < VI_SUCCESS && status != VI_ERROR_NSUP_OPER ? Device::kFailed : kOk;
            outcome.instrumentLost = InstrumentLost(status);
            return outcome;
        },
        [done](const Outcome& outcome) { done(outcome.result); });
}

void VisaDevice::AddServiceRequestListener(std::function<void(int)> listener) {
    srqListeners_.push_back(std::move(listener));
}

// Polls the status byte while clients are there, one poll at a time, queued like any request.
void VisaDevice::PollStatus() {
    if (!peers_.empty() && !pollQueued_) {
        pollQueued_ = true;
        ReadStatusByte(0, [this](int) { pollQueued_ = false; });
    }
    if (options_.pollMs > 0) {
        pollTimer_ = loop_.After(options_.pollMs, [this] {
            pollTimer_ = 0;
            PollStatus();
        });
    }
}

// The request bit (0x40) rising is a service request, whether a poll or the instrument's own
// request showed it.
void VisaDevice::OnStatus(int stb) {
    const bool requested = (stb & 0x40) != 0;
    if (requested && !serviceRequested_) Notify(stb);
    serviceRequested_ = requested;
}

void VisaDevice::Post(std::function<void()> callback) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_.push_back(std::move(callback));
    }
    const char byte = 1;
    const ssize_t ignored = ::write(wakeWrite_.get(), &byte, 1);  // a full pipe is awake already
    (void)ignored;
}

void VisaDevice::OnWake() {
    char drain[256];
    while (::read(wakeRead_.get(), drain, sizeof drain) > 0) {}
    std::deque<std::function<void()>> ready;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ready.swap(done_);
    }
    for (auto& callback : ready) callback();
}

// ---- on the worker --------------------------------------------------------------------

// The instrument's own service request (a USB interrupt, HiSLIP's or VXI-11's): on VISA's
// event thread, so it only hands the news to the loop.
ViStatus VisaDevice::OnInstrumentRequest(ViSession, ViEventType, ViEvent, ViAddr user) {
    auto* device = static_cast<VisaDevice*>(user);
    device->Post([device] { device->ReadRequestingStatus(); });
    return VI_SUCCESS;
}

// The status byte of a request the instrument raised itself: forwarded whatever the last
// poll saw, since the instrument said so.
void VisaDevice::ReadRequestingStatus() {
    const std::uint64_t before = notified_;
    ReadStatusByte(0, [this, before](int stb) {
        if (stb < 0 || notified_ != before) return;  // a status byte seen meanwhile told them already
        Notify(stb);
    });
}

void VisaDevice::Notify(int stb) {
    ++notified_;
    log_.Event("service request, status byte " + std::to_string(stb));
    for (const auto& listener : srqListeners_) listener(stb);
}

bool VisaDevice::EnsureOpen() {
    if (session_ != 0) return true;
    if (rm_ == 0) {
        ViSession rm = 0;
        if (viOpenDefaultRM(&rm) < VI_SUCCESS) return false;
        rm_ = rm;
    }
    ViSession session = 0;
    const ViStatus status = viOpen(rm_, options_.resource.c_str(), VI_NULL, 1000, &session);
    if (status < VI_SUCCESS) {
        Post([this, status] { log_.Event("cannot open " + options_.resource + ": " + Hex(status)); });
        std::fprintf(stderr, "zx4127-gateway: cannot open %s (%s)\n", options_.resource.c_str(), Hex(status).c_str());
        return false;
    }
    session_ = session;
    viSetAttribute(session, VI_ATTR_TMO_VALUE, static_cast<ViAttrState>(options_.ioTimeoutMs));
    char resourceClass[256] = {};
    ViUInt16 interface = 0;
    // A raw socket or serial line has no END: a message ends with its line feed, and so does a
    // reply on a socket (a serial session ends reads at the termination character already).
    const bool socket = viGetAttribute(session, VI_ATTR_RSRC_CLASS, resourceClass) >= VI_SUCCESS &&
                        std::strcmp(resourceClass, "SOCKET") == 0;
    lineFeedEnds_ =
        socket || (viGetAttribute(session, VI_ATTR_INTF_TYPE, &interface) >= VI_SUCCESS && interface == VI_INTF_ASRL);
    if (socket) viSetAttribute(session, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    // Where the line has service requests of its own they come at once; polling covers the rest.
    if (viInstallHandler(session, VI_EVENT_SERVICE_REQ, &VisaDevice::OnInstrumentRequest, this) >= VI_SUCCESS) {
        viEnableEvent(session, VI_EVENT_SERVICE_REQ, VI_HNDLR, VI_NULL);
    }
    std::fprintf(stderr, "zx4127-gateway: opened %s\n", options_.resource.c_str());
    return true;
}

void VisaDevice::CloseInstrument() {
    if (session_ != 0) viClose(session_);
    session_ = 0;
}

VisaDevice::Outcome VisaDevice::ReadUntilEnd(std::uint32_t session) {
    Outcome outcome;
    char buffer[kChunk];
    for (;;) {
        ViUInt32 count = 0;
        const ViStatus status = viRead(session, reinterpret_cast<ViPBuf>(buffer), sizeof buffer, &count);
        if (status < VI_SUCCESS) {
            outcome.result = status;
            outcome.instrumentLost = InstrumentLost(status);
            return outcome;
        }
        outcome.reply.append(buffer, count);
        if (status != VI_SUCCESS_MAX_CNT) break;
        if (outcome.reply.size() > options_.maxReply) {
            outcome.result = Device::kFailed;
            outcome.reply.clear();
            return outcome;
        }
    }
    outcome.hasReply = true;
    return outcome;
}

void VisaDevice::WorkerLoop() {
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        Outcome outcome;
        if (EnsureOpen()) {
            outcome = job.work(session_);
            if (outcome.instrumentLost) {
                std::fprintf(stderr, "zx4127-gateway: lost %s (%s); it is opened again for the next request\n",
                             options_.resource.c_str(), Hex(outcome.result).c_str());
                CloseInstrument();
            }
        } else {
            outcome.result = Device::kFailed;
            outcome.instrumentLost = true;
        }
        const zxsim::ClientId client = job.client;
        auto finish = std::move(job.finish);
        Post([this, client, finish, outcome] {
            if (client != 0) {
                const auto it = peers_.find(client);
                if (it != peers_.end() && it->second.queued > 0) --it->second.queued;
            }
            finish(outcome);
        });
    }
    CloseInstrument();
    if (rm_ != 0) viClose(rm_);
}

}  // namespace zxgw
