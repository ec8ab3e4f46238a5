/*
 * Turns the bytes of each TCP connection into messages and those into calls on a Device, whose
 * answers go back as messages. Two connections make a session: Initialize creates it, and
 * AsyncInitialize attaches the second connection by the session id that the first was given.
 * Handle then routes by channel, to HandleSync or HandleAsync. Callbacks that answer a session
 * carry its id and look it up again, because it may have closed meanwhile. Synchronous messages
 * that meet another client's lock queue in their session, and RetryBlocked feeds them back through
 * HandleSync once the lock goes.
 */
#include "server/hislip_server.hpp"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>

#include "server/net.hpp"

namespace zxsim {
namespace {

// Error and FatalError control codes.
constexpr std::uint8_t kErrorUnrecognizedType = 1;
constexpr std::uint8_t kErrorUnrecognizedVendorType = 3;
constexpr std::uint8_t kErrorTooLarge = 4;
constexpr std::uint8_t kFatalBadHeader = 1;
constexpr std::uint8_t kFatalNotInitialized = 2;
constexpr std::uint8_t kFatalBadInitialization = 3;
constexpr std::uint8_t kFatalTooManyClients = 4;

// Bit 0 of the control code, by which the client says it has read the previous response to its
// end.
constexpr std::uint8_t kRmtDelivered = 1;

// DeviceClearComplete belongs here although the clear starts on the asynchronous channel: the
// client finishes it on the synchronous one.
bool IsSyncType(std::uint8_t type) {
    return type == kHsData || type == kHsDataEnd || type == kHsTrigger || type == kHsDeviceClearComplete;
}

}  // namespace

HislipServer::HislipServer(EventLoop& loop, WireLog& log) : loop_(loop), log_(log) {}

void HislipServer::Serve(const std::string& subAddress, Device& device) {
    // The device is kept by address, here and in each Session, so it has to outlive the sessions
    // that use it.
    devices_[subAddress] = &device;
    device.AddServiceRequestListener([this, &device](int stb) { OnServiceRequest(device, stb); });
    // A lock released over any protocol: what waits for it here runs again, from the loop.
    device.Locks().AddReleaseListener([this] { loop_.After(0, [this] { RetryBlocked(); }); });
}

HislipServer::~HislipServer() {
    // The watch callback captures this server, so it has to be gone from the loop before the
    // object is. Without a successful Open there is no watch to remove.
    if (listener_.valid()) loop_.Unwatch(listener_.get());
}

bool HislipServer::Open(const std::string& address, int port) {
    int bound = 0;
    listener_ = OpenListener(address, port, SOCK_STREAM, bound);
    if (!listener_.valid()) return false;
    // The port reported back by OpenListener is what gets stored, printed and logged, not the one
    // asked for.
    port_ = bound;
    loop_.Watch(listener_.get(), POLLIN, [this](short) { Accept(); });
    std::printf("HISLIP %d\n", bound);
    // Standard output into a pipe is buffered in blocks; without the flush a parent process
    // waiting for the port line might not see it until much later.
    std::fflush(stdout);
    log_.Event("hislip port " + std::to_string(bound));
    return true;
}

void HislipServer::Accept() {
    Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (!client.valid() || !PeerAllowed(client.get(), "a HiSLIP connection")) return;
    ConfigureConnection(client.get());
    // Ids start at 1, which leaves 0 free to mean "no channel" in Session::sync and
    // Session::async.
    const int id = nextChannel_++;
    Channel& channel = channels_[id];
    // The map entry exists before the connection does, and the callbacks hold the id, not a
    // reference to the entry, so one that comes after the channel was erased finds nothing and
    // returns.
    channel.connection = std::make_unique<Connection>(
        loop_, std::move(client), [this, id](Connection&, std::string_view bytes) { OnData(id, bytes); },
        [this, id](Connection&, const char* why) { OnClose(id, why); });
    channel.setupTimer = loop_.After(Limits().setupTimeoutMs, [this, id] { OnSetupTimeout(id); });
}

// A channel whose session is not whole by now (no Initialize, or no AsyncInitialize for it)
// holds a slot that a working client could use: it goes, with its session.
void HislipServer::OnSetupTimeout(int id) {
    const auto it = channels_.find(id);
    if (it == channels_.end()) return;
    // This timer has just fired; zeroing it keeps OnClose from cancelling it when the channel
    // goes.
    it->second.setupTimer = 0;
    Fatal(id, kFatalNotInitialized, "set-up not finished in time");
}

// A connection may be closed from inside its own callback, so it cannot be destroyed there.
// OnClose parks it in the graveyard and a later turn of the loop frees it; the flag lets several
// closings share one pass.
void HislipServer::ScheduleReap() {
    if (reapScheduled_) return;
    reapScheduled_ = true;
    loop_.After(0, [this] {
        reapScheduled_ = false;
        graveyard_.clear();
    });
}

// One read may bring several messages or only part of one. The reader keeps an unfinished tail
// until the next call, and the loop runs until it reports kNone.
void HislipServer::OnData(int id, std::string_view bytes) {
    auto it = channels_.find(id);
    if (it == channels_.end()) return;
    it->second.reader.Append(bytes);
    HislipMessage message;
    for (;;) {
        // Looked up afresh each time round, because handling the previous message may have closed
        // this channel or erased it.
        it = channels_.find(id);
        if (it == channels_.end() || !it->second.connection->usable()) return;
        const HislipReader::Result result = it->second.reader.Next(message);
        if (result == HislipReader::kNone) return;
        if (result == HislipReader::kBadHeader) {
            Fatal(id, kFatalBadHeader, "poorly formed header");
            return;
        }
        if (result == HislipReader::kTooLarge) {
            // Not fatal: the reader drops the oversized payload itself, so the session goes on
            // with the message after it.
            SendTo(id, kHsError, kErrorTooLarge, 0);
            continue;
        }
        Handle(id, message);
    }
}

void HislipServer::OnClose(int id, const char* why) {
    const auto it = channels_.find(id);
    if (it == channels_.end()) return;
    // Copied out now, as the erase below destroys the entry. With the channel already erased,
    // CloseSession finds only the other one left to finish.
    const std::uint16_t session = it->second.session;
    if (it->second.setupTimer != 0) loop_.Cancel(it->second.setupTimer);
    graveyard_.push_back(std::move(it->second.connection));
    channels_.erase(it);
    ScheduleReap();
    if (session != 0) CloseSession(session, why);
}

void HislipServer::CloseSession(std::uint16_t id, const char* why) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    // Taken out of the map before anything else is called: a nested close of the same id, for
    // instance through the client's hangUp, then finds no session and returns at once.
    Session session = std::move(it->second);
    sessions_.erase(it);
    if (session.lockRequest) loop_.Cancel(session.lockRequest->timer);
    // Its lock goes with it, on every protocol's clients.
    session.device->Locks().Unlock(session.client);
    session.device->RemoveClient(session.client);
    log_.Event(std::string("hislip session ") + std::to_string(id) + " closed: " + why);
    // A session whose asynchronous half never came has 0 here, which matches no channel.
    for (int channel : {session.sync, session.async}) {
        const auto c = channels_.find(channel);
        if (c != channels_.end()) {
            // Detached before Finish, so that when this channel's OnClose runs it does not try to
            // close the session a second time.
            c->second.session = 0;
            c->second.connection->Finish(why);
        }
    }
    // Deferred to the loop, so that other sessions' waiting messages do not run inside the call
    // that closed this one.
    loop_.After(0, [this] { RetryBlocked(); });
}

// A message for an unknown channel, 0 included, is dropped silently, so callers need not check
// that the other half of a session exists.
void HislipServer::SendTo(int channel, std::uint8_t type, std::uint8_t control, std::uint32_t parameter,
                          std::string_view payload) {
    const auto it = channels_.find(channel);
    if (it != channels_.end()) it->second.connection->Send(EncodeHislip(type, control, parameter, payload));
}

// FatalError, then both channels of the session close.
void HislipServer::Fatal(int channel, std::uint8_t code, const char* why) {
    log_.Event(std::string("hislip fatal error: ") + why);
    const auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    // Sent before the connection is finished, since the client learns the reason from this
    // message.
    SendTo(channel, kHsFatalError, code, 0, why);
    const std::uint16_t session = it->second.session;
    if (session != 0) {
        const auto s = sessions_.find(session);
        if (s != sessions_.end()) {
            // May be 0 when the asynchronous channel has not joined yet; SendTo then does nothing.
            const int other = s->second.sync == channel ? s->second.async : s->second.sync;
            SendTo(other, kHsFatalError, code, 0, why);
        }
        CloseSession(session, why);
    } else {
        it->second.connection->Finish(why);
    }
}

void HislipServer::Handle(int id, const HislipMessage& message) {
    Channel& channel = channels_.at(id);
    // A channel without a session can only initialize; HandleInitial answers everything else with
    // a fatal error.
    if (channel.session == 0) {
        HandleInitial(id, message);
        return;
    }
    auto it = sessions_.find(channel.session);
    if (it == sessions_.end()) return;
    Session& session = it->second;
    if (message.type == kHsInitialize || message.type == kHsAsyncInitialize) {
        Fatal(id, kFatalBadInitialization, "initialized twice");
        return;
    }
    // HiSLIP reserves types from 128 up for vendors. None is supported, but the session survives;
    // unknown types below 128 get their own error code in HandleSync or HandleAsync.
    if (message.type >= 128) {
        SendTo(id, kHsError, kErrorUnrecognizedVendorType, 0);
        return;
    }
    // Until AsyncInitialize has arrived the session cannot send interrupts or service requests, so
    // even well-formed data ends it.
    if (session.async == 0) {
        Fatal(id, kFatalNotInitialized, "the asynchronous channel is not set up");
        return;
    }
    if (channel.async) {
        HandleAsync(session, message);
    } else {
        HandleSync(session, message);
    }
}

void HislipServer::HandleInitial(int id, const HislipMessage& message) {
    Channel& channel = channels_.at(id);
    if (message.type == kHsInitialize) {
        // The payload names the sub-address. An exact match wins; otherwise the device served
        // under the empty name takes it, if there is one.
        auto device = devices_.find(message.payload);
        if (device == devices_.end()) device = devices_.find("");
        if (device == devices_.end()) {
            Fatal(id, kFatalBadInitialization, "no such device");
            return;
        }
        if (sessions_.size() >= kMaxSessions) {
            Fatal(id, kFatalTooManyClients, "too many clients");
            return;
        }
        std::uint16_t sessionId = nextSession_++;
        // The 16-bit counter wraps from 65535 to 0, and 0 marks a channel without a session, so it
        // is stepped over and the next id is 1.
        if (sessionId == 0) sessionId = nextSession_++;
        Session& session = sessions_[sessionId];
        session.id = sessionId;
        session.sync = id;
        Device::Client client;
        // The message id is read when the reply is sent, not when the client is added, so a
        // response carries the id of the latest Data or DataEnd.
        client.reply = [this, sessionId](const std::string& bytes, bool end) {
            const auto it = sessions_.find(sessionId);
            if (it != sessions_.end()) Respond(sessionId, bytes, it->second.lastDataId, end);
        };
        client.hangUp = [this, sessionId](const char* why) { CloseSession(sessionId, why); };
        session.device = device->second;
        session.client = session.device->AddClient(std::move(client));
        channel.session = sessionId;
        // The parameter's upper half is the client's version, major byte first: 0x01000000 logs as
        // 1.0. The answer below packs the server's version the same way with the session id
        // beneath, so session 5 gets 0x01000005.
        log_.Event("hislip initialize session " + std::to_string(sessionId) + " version " +
                   std::to_string(message.parameter >> 24) + "." + std::to_string((message.parameter >> 16) & 0xFF) +
                   " sub-address \"" + EscapeBytes(message.payload) + "\"");
        // Synchronized mode only: control code bit 0 clear.
        SendTo(id, kHsInitializeResponse, 0, (std::uint32_t{kVersion} << 16) | sessionId);
        return;
    }
    if (message.type == kHsAsyncInitialize) {
        const std::uint16_t sessionId = static_cast<std::uint16_t>(message.parameter & 0xFFFF);
        const auto it = sessions_.find(sessionId);
        // The session id fills the low 16 bits only. A non-zero upper half is refused, so
        // 0x00010005 does not pass for session 5, and neither does a second asynchronous channel
        // for a session that has one.
        if (it == sessions_.end() || it->second.async != 0 || (message.parameter >> 16) != 0) {
            Fatal(id, kFatalBadInitialization, "no such session");
            return;
        }
        it->second.async = id;
        channel.session = sessionId;
        channel.async = true;
        // The session is whole: neither of its channels has a set-up deadline any more.
        for (int whole : {it->second.sync, id}) {
            const auto c = channels_.find(whole);
            if (c == channels_.end() || c->second.setupTimer == 0) continue;
            loop_.Cancel(c->second.setupTimer);
            // Zeroed so that OnClose does not cancel the same timer again.
            c->second.setupTimer = 0;
        }
        SendTo(id, kHsAsyncInitializeResponse, 0, kVendorId);
        return;
    }
    Fatal(id, kFatalNotInitialized, "not initialized");
}

void HislipServer::HandleSync(Session& session, const HislipMessage& message) {
    if (!IsSyncType(message.type)) {
        SendTo(session.sync, kHsError, kErrorUnrecognizedType, 0);
        return;
    }
    // Handled ahead of the lock check, so a client can finish a device clear while another client
    // holds the lock.
    if (message.type == kHsDeviceClearComplete) {
        session.inMessage = false;
        ClearBlocked(session);
        SendTo(session.sync, kHsDeviceClearAcknowledge, 0, 0);  // synchronized mode
        return;
    }
    // A non-empty queue blocks too, even if the lock has just gone: a new message must not
    // overtake those already waiting.
    if (LockedOut(session) || !session.blocked.empty()) {
        // Another client's lock: the message waits for it to go.
        session.blocked.push_back(message);
        // Triggers and empty messages add nothing here, which is why UpdateBackPressure also
        // bounds the number of messages.
        session.blockedBytes += message.payload.size();
        UpdateBackPressure(session);
        return;
    }
    // Synchronized mode: a new message while a response is unread ends that response.
    if (!session.inMessage) {
        // Only the first message of a sequence is examined. If a response is unread and a DataEnd
        // with parameter 8 arrives with bit 0 clear, both channels are told of the interruption
        // with parameter 8; with the bit set, the response simply counts as read.
        if ((message.control & kRmtDelivered) != 0) {
            session.responseUnread = false;
        } else if (session.responseUnread) {
            session.responseUnread = false;
            log_.Event("hislip interrupted: session " + std::to_string(session.id));
            SendTo(session.sync, kHsInterrupted, 0, message.parameter);
            SendTo(session.async, kHsAsyncInterrupted, 0, message.parameter);
        }
    }
    if (message.type == kHsTrigger) {
        log_.Event("hislip trigger session " + std::to_string(session.id));
        session.device->Trigger(session.client, [](int) {});
        return;
    }
    // Both fields are set before Write: a reply made during the call reads lastDataId, and the
    // session may no longer exist once it returns.
    session.inMessage = message.type == kHsData;
    session.lastDataId = message.parameter;
    // The device may answer, or hang up on the session, before this returns.
    session.device->Write(session.client, message.payload, message.type == kHsDataEnd);
}

// Nothing here looks at other clients' locks, so status queries, clears and lock requests work
// while this session's data is held back.
void HislipServer::HandleAsync(Session& session, const HislipMessage& message) {
    const int async = session.async;
    switch (message.type) {
        case kHsAsyncMaximumMessageSize: {
            std::uint64_t size = 0;
            // A malformed or zero size leaves the earlier limit in place; the answer states the
            // server's own limit in either case.
            if (DecodeHislipSize(message.payload, size) && size > 0) session.clientMaxMessage = size;
            SendTo(async, kHsAsyncMaximumMessageSizeResponse, 0, 0, EncodeHislipSize(kMaxMessageSize));
            return;
        }
        case kHsAsyncStatusQuery: {
            if ((message.control & kRmtDelivered) != 0) session.responseUnread = false;
            const std::uint16_t id = session.id;
            session.device->ReadStatusByte(session.client, [this, id](int stb) {
                const auto it = sessions_.find(id);
                if (it == sessions_.end()) return;
                // No status byte to give when the instrument failed: 0, and the log says why.
                if (stb < 0) log_.Event("hislip status query session " + std::to_string(id) + ": device failed");
                // The status byte travels in the control code, and the message has no payload.
                SendTo(it->second.async, kHsAsyncStatusResponse, static_cast<std::uint8_t>(stb < 0 ? 0 : stb & 0xFF),
                       0);
            });
            return;
        }
        case kHsAsyncDeviceClear: {
            log_.Event("hislip device clear session " + std::to_string(session.id));
            session.inMessage = false;
            session.responseUnread = false;
            // Drops the messages still waiting for a lock and, if the synchronous channel was
            // paused, lets it read again.
            ClearBlocked(session);
            const std::uint16_t id = session.id;
            // The acknowledgement goes out from the device's callback, whatever the result, and
            // not at all if the session has closed by then.
            session.device->Clear(session.client, [this, id](int) {
                const auto it = sessions_.find(id);
                if (it != sessions_.end()) SendTo(it->second.async, kHsAsyncDeviceClearAcknowledge, 0, 0);
            });
            return;
        }
        case kHsAsyncRemoteLocalControl: {
            // 1 enable remote, 3 go to remote, 5 remote with local lockout; 0, 2 and 6 go local.
            const std::uint8_t code = message.control;
            log_.Event("hislip remote/local " + std::to_string(code) + " session " + std::to_string(session.id));
            const std::uint16_t id = session.id;
            auto answer = [this, id](int) {
                const auto it = sessions_.find(id);
                if (it != sessions_.end()) SendTo(it->second.async, kHsAsyncRemoteLocalResponse, 0, 0);
            };
            if (code == 3 || code == 5) {
                session.device->SetRemote(session.client, true, answer);
            } else if (code == 0 || code == 2 || code == 6) {
                session.device->SetRemote(session.client, false, answer);
            } else {
                // Any other code, such as 1 or 4, leaves the device as it is, but the client still
                // gets its response.
                answer(0);
            }
            return;
        }
        case kHsAsyncLock:
            // Control 0 releases the lock; any other value requests one.
            if (message.control == 0) {
                // The release listener retries what waited for it, here and on the other servers.
                const LockTable::Held held = session.device->Locks().Unlock(session.client);
                const std::uint8_t released = held == LockTable::Held::kExclusive ? 1
                                              : held == LockTable::Held::kShared  ? 2
                                                                                  : 3;  // error: no lock held
                log_.Event("hislip unlock session " + std::to_string(session.id));
                SendTo(async, kHsAsyncLockResponse, released, 0);
                return;
            }
            if (session.lockRequest) {
                SendTo(async, kHsAsyncLockResponse, 3, 0);  // one request at a time
                return;
            }
            // An empty payload asks for the exclusive lock, any other text for a shared lock under
            // that name.
            session.lockRequest = LockRequest{message.payload.empty(), message.payload, 0};
            // Waits only if the lock is taken and the client gave a timeout. With a timeout of 0,
            // TryLock answers at once, granted or refused.
            if (!CanLock(session, session.lockRequest->exclusive, session.lockRequest->name) && message.parameter > 0) {
                const std::uint16_t id = session.id;
                // The timeout is capped before the cast, because a parameter such as 4294967295
                // does not fit an int. A release may settle the request sooner, through
                // RetryBlocked.
                session.lockRequest->timer =
                    loop_.After(static_cast<int>(std::min<std::uint32_t>(message.parameter, 3600000)),
                                [this, id] { TryLock(id, true); });
                return;
            }
            TryLock(session.id, true);
            return;
        case kHsAsyncLockInfo: {
            // Every client of the device counts, VXI-11 links too.
            const LockTable& locks = session.device->Locks();
            const bool exclusive = locks.AnyExclusive();
            const auto holders = static_cast<std::uint32_t>(locks.Holders());
            SendTo(async, kHsAsyncLockInfoResponse, exclusive ? 1 : 0, holders);
            return;
        }
        default:
            SendTo(async, kHsError, kErrorUnrecognizedType, 0);
            return;
    }
}

bool HislipServer::LockedOut(const Session& session) const { return session.device->Locks().LockedOut(session.client); }

bool HislipServer::CanLock(const Session& session, bool exclusive, const std::string& name) const {
    return session.device->Locks().CanLock(session.client, exclusive, name);
}

// Grants the waiting request if it can be; with `expired` it is answered either way.
void HislipServer::TryLock(std::uint16_t id, bool expired) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end() || !it->second.lockRequest) return;
    Session& session = it->second;
    // A copy, because the reset below destroys the original while its name is still needed.
    const LockRequest request = *session.lockRequest;
    const bool granted = CanLock(session, request.exclusive, request.name);
    // The request stays in place with its timer running, to be tried again at the next release or
    // refused when the time is up.
    if (!granted && !expired) return;
    // A timer left running after an early grant could later settle a newer request of the same
    // session.
    if (request.timer != 0) loop_.Cancel(request.timer);
    session.lockRequest.reset();
    if (granted) {
        session.device->Locks().Lock(session.client, request.exclusive, request.name);
        log_.Event(std::string("hislip ") + (request.exclusive ? "exclusive" : "shared") + " lock session " +
                   std::to_string(id));
    }
    SendTo(session.async, kHsAsyncLockResponse, granted ? 1 : 0, 0);
}

void HislipServer::RetryBlocked() {
    // Handling a message can lead back here; the outer run is still working through the queues, so
    // a nested one does nothing.
    if (retrying_) return;
    retrying_ = true;
    // The ids are collected first, since handling a message may erase sessions and so invalidate
    // an iterator over the map.
    std::vector<std::uint16_t> ids;
    for (const auto& [id, session] : sessions_) ids.push_back(id);
    // Lock requests come before messages, so a lock granted now already holds back the other
    // sessions' queues in the loop below.
    for (std::uint16_t id : ids) TryLock(id, false);
    for (std::uint16_t id : ids) {
        for (;;) {
            // Checked again before each message: the one before may have closed the session or
            // changed who holds a lock.
            const auto it = sessions_.find(id);
            if (it == sessions_.end() || it->second.blocked.empty() || LockedOut(it->second)) break;
            const HislipMessage message = it->second.blocked.front();
            it->second.blocked.pop_front();
            // HandleSync queues whatever arrives while the queue is non-empty, so the remainder is
            // set aside; otherwise this message would go to the back instead of running. With 300
            // bytes waiting and a 100-byte message taken, 200 are set aside.
            std::deque<HislipMessage> rest = std::move(it->second.blocked);
            const std::size_t restBytes = it->second.blockedBytes - message.payload.size();
            it->second.blocked.clear();
            it->second.blockedBytes = 0;
            HandleSync(it->second, message);
            const auto again = sessions_.find(id);
            if (again == sessions_.end()) break;
            // A device clear meanwhile dropped what was waiting.
            for (auto& m : rest) again->second.blocked.push_back(std::move(m));
            again->second.blockedBytes += restBytes;
        }
        const auto it = sessions_.find(id);
        // Judged only now, because the queue looked empty while its remainder was set aside.
        if (it != sessions_.end()) UpdateBackPressure(it->second);
    }
    retrying_ = false;
}

void HislipServer::ClearBlocked(Session& session) {
    session.blocked.clear();
    session.blockedBytes = 0;
    UpdateBackPressure(session);
}

void HislipServer::UpdateBackPressure(Session& session) {
    // Either bound is enough. With 1024 messages waiting the channel pauses, and it stays paused
    // at 500; only an empty queue resumes it, so it does not flip back and forth around the limit.
    const bool full = session.blockedBytes >= kBlockedBytesLimit || session.blocked.size() >= kBlockedMessagesLimit;
    const bool pause = full || (session.syncPaused && !session.blocked.empty());  // resumed once drained
    if (pause == session.syncPaused) return;
    const auto channel = channels_.find(session.sync);
    if (channel == channels_.end()) return;
    session.syncPaused = pause;
    log_.Event(std::string("hislip session ") + std::to_string(session.id) +
               (pause ? " paused: messages wait for another session's lock" : " resumed"));
    channel->second.connection->Pause(pause);
}

// A response: Data messages no larger than the client accepts, the last one DataEnd.
void HislipServer::Respond(std::uint16_t id, const std::string& bytes, std::uint32_t messageId, bool end) {
    const auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Session& session = it->second;
    // At least 1, since a chunk of 0 would never advance the loop. A client limit of 1000 splits
    // 2500 bytes into 1000, 1000 and 500, and only the last can be a DataEnd.
    const std::size_t chunk = static_cast<std::size_t>(
        std::max<std::uint64_t>(1, std::min<std::uint64_t>(session.clientMaxMessage, kMaxMessageSize)));
    std::size_t at = 0;
    // Runs once even for an empty reply, so the client still gets a DataEnd, or a Data message
    // when end is false.
    do {
        const std::size_t size = std::min(chunk, bytes.size() - at);
        const bool last = at + size == bytes.size();
        SendTo(session.sync, last && end ? kHsDataEnd : kHsData, 0, messageId,
               std::string_view(bytes).substr(at, size));
        at += size;
    } while (at < bytes.size());
    // Stays set until the client reports delivery, clears the device or is interrupted by its own
    // next message.
    session.responseUnread = true;
}

void HislipServer::OnServiceRequest(const Device& device, int statusByte) {
    for (const auto& [id, session] : sessions_) {
        // A session without its asynchronous channel has nowhere to receive the request.
        if (session.async == 0 || session.device != &device) continue;
        log_.Event("hislip service request session " + std::to_string(id) + " stb " + std::to_string(statusByte));
        SendTo(session.async, kHsAsyncServiceRequest, static_cast<std::uint8_t>(statusByte & 0xFF), 0);
    }
}

}  // namespace zxsim
