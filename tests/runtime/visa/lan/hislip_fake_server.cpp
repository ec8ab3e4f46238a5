/*
 * One background thread accepts the client's connections, sorts them into a synchronous and an
 * asynchronous channel, cuts the incoming bytes into whole messages and answers them. Each message
 * is logged first, then offered to the test's hook, and gets the default answer if the hook
 * declines. Answers may be sent from that thread or from a test's own thread. mutex_ guards the
 * log, the hook and the stop flag; sendMutex_ guards the channel descriptors, so none is closed or
 * replaced while another thread sends on it. Hooks run with neither mutex held and may therefore
 * call the server's own methods.
 */
#include "hislip_fake_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace visatest {

// The header is 16 bytes: "HS", type, control, a 4-byte parameter and an 8-byte payload length,
// both numbers with the highest byte first. HsBytes(7, 0, 1, "ab") gives 'H' 'S' 07 00, 00 00 00
// 01, seven zero bytes and 02, then "ab".
std::string HsBytes(uint8_t type, uint8_t control, uint32_t parameter, const std::string& payload) {
    std::string out = "HS";
    out += static_cast<char>(type);
    out += static_cast<char>(control);
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((parameter >> shift) & 0xFF);
    const uint64_t length = payload.size();
    for (int shift = 56; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
    return out + payload;
}

namespace {

// Reads back the numbers that HsBytes writes; the caller makes sure the bytes are there. The cast
// to uint8_t matters where char is signed: a byte of 0xFF would otherwise be sign-extended and set
// all the higher bits.
uint64_t Big(const std::string& s, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
    return v;
}

}  // namespace

FakeHislipServer::FakeHislipServer() {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // The port in the address is 0, so bind picks a free one, and getsockname, which has to come
    // after it, writes the chosen port back into the address.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        // After a failure Ok() returns false and no thread is started, which is why the destructor
        // asks joinable() first.
        if (listenFd_ >= 0) ::close(listenFd_);
        listenFd_ = -1;
        return;
    }
    port_ = ntohs(a.sin_port);
    // Created before the thread starts, because Run polls it from its first round.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { Run(); });
}

FakeHislipServer::~FakeHislipServer() {
    if (thread_.joinable()) {
        {
            // The flag is set before the wake-up is written: Run looks at it at the top of the
            // loop, so the round that follows the wake-up is sure to see it.
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        // An eventfd takes an 8-byte number and stays readable while its counter is above zero.
        // Without this write the thread would notice the flag only when its poll of up to 1000 ms
        // ends.
        const uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    // The thread has been joined, so the descriptors can be closed without the lock.
    for (int& fd : fds_)
        if (fd >= 0) ::close(fd);
    if (listenFd_ >= 0) ::close(listenFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::string FakeHislipServer::Resource(const std::string& sub) const {
    return "TCPIP0::127.0.0.1::" + sub + "," + std::to_string(port_) + "::INSTR";
}

void FakeHislipServer::SetHook(Hook hook) {
    // Handle copies the hook under the same lock, so a message already being handled keeps the old
    // hook and the next one gets the new.
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

bool FakeHislipServer::Send(int channel, const std::string& bytes) {
    // Held for the whole loop: two threads cannot mix the bytes of their messages, and Run cannot
    // close the descriptor halfway.
    std::lock_guard<std::mutex> lock(sendMutex_);
    const int fd = fds_[channel];
    if (fd < 0) return false;
    size_t sent = 0;
    while (sent < bytes.size()) {
        // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a connection
        // closed by the client into an error return; otherwise SIGPIPE would end the test process.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void FakeHislipServer::Reply(uint32_t id, const std::string& text) {
    size_t at = 0;
    // Strictly greater, so the last piece goes out as type 7 with up to replyChunk_ bytes in it.
    // The 18 bytes of the identity reply in chunks of 4 make four messages of type 6 and a type 7
    // with 2 bytes; an empty text still sends its type 7. The chunk size must be above 0 for the
    // loop to advance.
    while (text.size() - at > replyChunk_) {
        Send(0, HsBytes(6, 0, id, text.substr(at, replyChunk_)));
        at += replyChunk_;
    }
    Send(0, HsBytes(7, 0, id, text.substr(at)));
}

void FakeHislipServer::Disconnect() {
    std::lock_guard<std::mutex> lock(sendMutex_);
    for (int& fd : fds_) {
        // Only shuts the connection down. Run then sees the end of the stream, closes the
        // descriptor and sets it to -1; closing it here would pull it from under Run's poll.
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    }
}

void FakeHislipServer::DisconnectChannel(int channel) {
    std::lock_guard<std::mutex> lock(sendMutex_);
    if (fds_[channel] >= 0) ::shutdown(fds_[channel], SHUT_RDWR);
}

bool FakeHislipServer::WaitChannelsClosed(int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            // Taken anew in each round and released for the sleep, because Run needs the same
            // mutex to close the channels. The result is also true if no client ever connected.
            std::lock_guard<std::mutex> lock(sendMutex_);
            if (fds_[0] < 0 && fds_[1] < 0) return true;
        }
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

std::vector<HsMessage> FakeHislipServer::Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
}

bool FakeHislipServer::WaitFor(uint8_t type, HsMessage* out, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The whole log is searched before waiting, so a message that came earlier counts too, and
        // the first of its type is returned, not the latest.
        for (const auto& m : log_) {
            if (m.type == type) {
                if (out) *out = m;
                return true;
            }
        }
        if (logged_.wait_until(lock, until) == std::cv_status::timeout) return false;
    }
}

void FakeHislipServer::Handle(int channel, const HsMessage& m) {
    Hook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Logged and announced before it is answered: a test woken by WaitFor may run before the
        // hook or the default has replied.
        log_.push_back(m);
        logged_.notify_all();
        hook = hook_;
    }
    if (hook && hook(*this, m)) return;
    Default(channel, m);
}

void FakeHislipServer::Default(int channel, const HsMessage& m) {
    switch (m.type) {
        case 0:  // Initialize: version 1.0, session id 7, synchronized
            Send(0, HsBytes(1, 0, 0x01000007u));
            break;
        case 17:  // AsyncInitialize
            Send(1, HsBytes(18, 0, ('F' << 8) | 'K'));
            break;
        case 15: {  // AsyncMaximumMessageSize
            std::string size;
            // The size travels as an 8-byte payload, highest byte first, not in the parameter.
            for (int shift = 56; shift >= 0; shift -= 8) size += static_cast<char>((maxSize_ >> shift) & 0xFF);
            Send(1, HsBytes(16, 0, 0, size));
            break;
        }
        case 6:
            pending_ += m.payload;
            break;
        case 7: {
            // Type 6 pieces collect in pending_ until a type 7 completes them. The text is moved
            // out before the test for '?', so a command without a question mark gets no answer and
            // leaves nothing for the next message.
            const std::string text = pending_ + m.payload;
            pending_.clear();
            if (text.find('?') == std::string::npos) break;
            // rfind with position 0 tests for a prefix only. The reply carries the parameter of
            // the query's last message, by which the client can tell which query it answers.
            if (text.rfind("*IDN?", 0) == 0) {
                Reply(m.parameter, "FAKE,HISLIP,0,1.0\n");
            } else {
                Reply(m.parameter, "reply:" + text);
            }
            break;
        }
        case 21:  // AsyncStatusQuery
            Send(1, HsBytes(22, stb_, 0));
            break;
        case 4:  // AsyncLock: grant every request, release reports the exclusive lock
            Send(1, HsBytes(5, 1, 0));
            break;
        case 10:  // AsyncRemoteLocalControl
            Send(1, HsBytes(11, 0, 0));
            break;
        case 24:  // AsyncLockInfo: no lock held
            Send(1, HsBytes(25, 0, 0));
            break;
        case 19:  // AsyncDeviceClear
            // A clear also forgets a half-received message; its first part would otherwise be put
            // in front of the next one.
            pending_.clear();
            Send(1, HsBytes(23, 0, 0));
            break;
        case 8:  // DeviceClearComplete
            Send(0, HsBytes(9, 0, 0));
            break;
        default:
            break;
    }
    (void)channel;
}

void FakeHislipServer::Run() {
    int pendingFds[2] = {-1, -1};  // connected, channel not known yet
    std::string pendingIn[2];
    char buf[65536];
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stop_) break;
        }
        // The positions are fixed: 0 wakes, 1 listens, 2 and 3 are the channels, 4 and 5 the
        // connections not yet assigned. Unused slots hold -1, which poll skips, reporting no
        // events for them.
        std::vector<pollfd> p = {{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (int fd : fds_) p.push_back({fd, POLLIN, 0});
        for (int fd : pendingFds) p.push_back({fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), 1000) <= 0) continue;
        // Only the destructor writes to wakeFd_, so this goes straight back to the check of stop_.
        if (p[0].revents) continue;
        if (p[1].revents & POLLIN) {
            const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                ++connections_;
                const int one = 1;
                ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                if (refuse_) {
                    ::close(c);
                } else if (pendingFds[0] < 0) {
                    pendingFds[0] = c;
                } else if (pendingFds[1] < 0) {
                    pendingFds[1] = c;
                } else {
                    ::close(c);
                }
            }
        }
        // A new connection is the synchronous channel when it opens with Initialize.
        for (int i = 0; i < 2; ++i) {
            // A connection accepted in this round had -1 in its poll slot and thus no events. It
            // is first read in the next round, when poll has reported data, so this blocking recv
            // does not stall the thread.
            if (pendingFds[i] < 0 || !(p[4 + i].revents & (POLLIN | POLLHUP))) continue;
            const ssize_t n = ::recv(pendingFds[i], buf, sizeof buf, 0);
            if (n <= 0) {
                ::close(pendingFds[i]);
                pendingFds[i] = -1;
                pendingIn[i].clear();
                continue;
            }
            pendingIn[i].append(buf, static_cast<size_t>(n));
            // The type is the third byte; until it has arrived the channel cannot be told and the
            // bytes are kept.
            if (pendingIn[i].size() < 3) continue;
            const int channel = static_cast<uint8_t>(pendingIn[i][2]) == 17 ? 1 : 0;
            {
                std::lock_guard<std::mutex> lock(sendMutex_);
                // A client that connects again replaces the old connection on that channel. The
                // lock keeps Send from using the descriptor while it changes.
                if (fds_[channel] >= 0) ::close(fds_[channel]);
                fds_[channel] = pendingFds[i];
            }
            // The bytes read so far already contain the opening message and move along with the
            // connection; leftovers of the previous one are overwritten.
            inbox_[channel] = pendingIn[i];
            pendingFds[i] = -1;
            pendingIn[i].clear();
        }
        for (int ch = 0; ch < 2; ++ch) {
            if (fds_[ch] >= 0 && (p[2 + ch].revents & (POLLIN | POLLHUP))) {
                const ssize_t n = ::recv(fds_[ch], buf, sizeof buf, 0);
                if (n <= 0) {
                    std::lock_guard<std::mutex> lock(sendMutex_);
                    ::close(fds_[ch]);
                    fds_[ch] = -1;
                    inbox_[ch].clear();
                    continue;
                }
                inbox_[ch].append(buf, static_cast<size_t>(n));
            }
            // Whole messages only; a client's header is trusted here (the client is under test).
            while (inbox_[ch].size() >= 16) {
                const uint64_t length = Big(inbox_[ch], 8, 8);
                // The 16 is subtracted from the size, which is known to be at least 16, because
                // adding it to a huge length from the header could overflow.
                if (inbox_[ch].size() - 16 < length) break;
                HsMessage m;
                m.channel = ch;
                m.type = static_cast<uint8_t>(inbox_[ch][2]);
                m.control = static_cast<uint8_t>(inbox_[ch][3]);
                m.parameter = static_cast<uint32_t>(Big(inbox_[ch], 4, 4));
                m.payload = inbox_[ch].substr(16, static_cast<size_t>(length));
                // Removed before it is handled; m has its own copy of the payload.
                inbox_[ch].erase(0, 16 + static_cast<size_t>(length));
                Handle(ch, m);
            }
        }
    }
    // These two are local to the thread, so it closes them itself; the channels are left to the
    // destructor.
    for (int fd : pendingFds)
        if (fd >= 0) ::close(fd);
}

}  // namespace visatest
