/*
 * Plays the instrument side of VXI-11 over real sockets. AcceptLoop polls three listeners and
 * starts a thread per connection; Serve reads records there and passes each to Handle, which
 * decodes the call, logs it, consults the hook and sends a reply. Written messages gather in
 * input_, and their answers wait in output_ for a later read. Both buffers belong to the whole
 * fake, not to one link, and mutex_ guards them along with the call log, links and interrupt
 * channels. SendServiceRequest works the other way, calling the client over a channel the client
 * asked for.
 */
#include "support/vxi11_fake.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace zxtest {
namespace {

void Put(std::string* out, uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
    out->append(b, 4);
}

void PutOpaque(std::string* out, const std::string& data) {
    Put(out, static_cast<uint32_t>(data.size()));
    out->append(data);
    // XDR pads to a multiple of four: 5 bytes get 3 zeros, while 8 bytes get none because of the
    // outer % 4.
    out->append((4 - data.size() % 4) % 4, '\0');
}

std::string Mark(const std::string& body) {
    std::string r;
    // The top bit marks the last fragment and the rest is the length, so a 24-byte body gets the
    // mark 0x80000018.
    Put(&r, 0x80000000u | static_cast<uint32_t>(body.size()));
    return r + body;
}

// Reads big-endian words from a record; any shortfall makes every later read 0 and ok false.
struct Words {
    const std::vector<uint8_t>& r;
    size_t pos;
    bool ok = true;
    uint32_t Next() {
        if (pos + 4 > r.size()) {
            ok = false;
            return 0;
        }
        const uint32_t v = (uint32_t{r[pos]} << 24) | (uint32_t{r[pos + 1]} << 16) | (uint32_t{r[pos + 2]} << 8) |
                           uint32_t{r[pos + 3]};
        pos += 4;
        return v;
    }
    std::string Opaque() {
        const uint32_t n = Next();
        // A successful Next leaves pos within the record, so the subtraction cannot wrap.
        // Comparing n with what remains also avoids an overflow in pos + n.
        if (!ok || n > r.size() - pos) {
            ok = false;
            return {};
        }
        std::string s(reinterpret_cast<const char*>(r.data() + pos), n);
        // Skipping the padding may carry pos past the end; the next read then fails its bounds
        // check.
        pos += n + (4 - n % 4) % 4;
        return s;
    }
};

Fd ListenLoopback(uint16_t* port) {
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (fd.Get() < 0 || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd.Get(), 16) != 0 || ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return Fd();
    *port = ntohs(sa.sin_port);
    return fd;
}

bool SendAllBytes(int fd, const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that would end the test program.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// One record (fragments joined), waiting at most timeoutMs for each piece; false on close,
// error, time-out or stop.
bool ReadRecord(int fd, std::vector<uint8_t>* record, const std::atomic<bool>& stop) {
    record->clear();
    for (;;) {
        uint8_t mark[4];
        size_t got = 0;
        auto readExact = [&](uint8_t* p, size_t n) {
            got = 0;
            while (got < n) {
                pollfd pfd{fd, POLLIN, 0};
                // Short polls let the thread notice stop within about 50 ms even when the peer
                // sends nothing; a poll that times out just goes round again.
                const int rc = ::poll(&pfd, 1, 50);
                if (stop) return false;
                if (rc <= 0) continue;
                const ssize_t k = ::recv(fd, p + got, n - got, 0);
                if (k <= 0) return false;
                got += static_cast<size_t>(k);
            }
            return true;
        };
        if (!readExact(mark, 4)) return false;
        const uint32_t m = (uint32_t{mark[0]} << 24) | (uint32_t{mark[1]} << 16) | (uint32_t{mark[2]} << 8) | mark[3];
        const size_t length = m & 0x7FFFFFFFu;
        // Checked before the resize, so a huge announced length costs no memory. The limit of 8
        // MiB applies to each fragment.
        if (length > (8u << 20)) return false;
        const size_t at = record->size();
        record->resize(at + length);
        if (length > 0 && !readExact(record->data() + at, length)) return false;
        if (m & 0x80000000u) return true;
    }
}

}  // namespace

std::string RpcReplyRecord(uint32_t xid, const std::vector<uint32_t>& words, const std::string& opaque,
                           bool withOpaque) {
    std::string body;
    // The accepted-reply header: xid, message type 1 (reply), status 0 (accepted), an empty
    // verifier of two words, and 0 for success. The results follow it directly.
    for (uint32_t v : {xid, 1u, 0u, 0u, 0u, 0u}) Put(&body, v);
    for (uint32_t w : words) Put(&body, w);
    if (withOpaque) PutOpaque(&body, opaque);
    return Mark(body);
}

FakeVxi11::FakeVxi11() {
    pmListener_ = ListenLoopback(&pmPort_);
    coreListener_ = ListenLoopback(&corePort_);
    abortListener_ = ListenLoopback(&abortPort_);
    ok_ = pmListener_.Get() >= 0 && coreListener_.Get() >= 0 && abortListener_.Get() >= 0;
    answer_ = [](const std::string& q) {
        if (q == "*IDN?") return std::string("FAKE,VXI11,0,1.0\n");
        return "ECHO " + q + "\n";
    };
    // The thread starts last, once the listeners and answer_ are set, because it uses them at
    // once. If a listener failed, no thread runs and Ok() is false.
    if (ok_) acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeVxi11::~FakeVxi11() {
    stop_ = true;
    changed_.notify_all();
    // The acceptor must be joined first: it appends to servers_, so the loop below may walk that
    // vector only after it has ended.
    if (acceptor_.joinable()) acceptor_.join();
    for (auto& t : servers_) t.join();
}

std::string FakeVxi11::Resource(const std::string& device) const { return "TCPIP::127.0.0.1::" + device + "::INSTR"; }

void FakeVxi11::SetEnv() const { ::setenv("ZXVISA_VXI11_PORTMAPPER_PORT", std::to_string(pmPort_).c_str(), 1); }

void FakeVxi11::SetAnswer(std::function<std::string(const std::string&)> answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    answer_ = std::move(answer);
}

void FakeVxi11::SetHook(Hook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

std::vector<FakeVxi11::CallRecord> FakeVxi11::Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

size_t FakeVxi11::Count(uint32_t procedure) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(), [&](const CallRecord& c) { return c.procedure == procedure; }));
}

bool FakeVxi11::WaitForCount(uint32_t procedure, size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // Calls logged before the wait began count too, so a test cannot miss one by asking late.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const CallRecord& c) {
                   return c.procedure == procedure;
               })) >= count;
    });
}

void FakeVxi11::AcceptLoop() {
    while (!stop_) {
        pollfd fds[3] = {
            {pmListener_.Get(), POLLIN, 0}, {coreListener_.Get(), POLLIN, 0}, {abortListener_.Get(), POLLIN, 0}};
        if (::poll(fds, 3, 50) <= 0) continue;
        for (auto& p : fds) {
            if (!p.revents) continue;
            Fd c(::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC));
            if (c.Get() < 0) continue;
            const int one = 1;
            ::setsockopt(c.Get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // The connection passes to the new thread through a heap pointer, which that thread
            // empties and deletes, so the lambda captures no Fd.
            auto* raw = new Fd(std::move(c));
            servers_.emplace_back([this, raw] {
                Fd fd(std::move(*raw));
                delete raw;
                Serve(std::move(fd));
            });
        }
    }
}

void FakeVxi11::Serve(Fd fd) {
    // Counts connections to all three listeners, not just the core channel.
    ++connections_;
    std::vector<uint8_t> record;
    // The link most recently created on this connection. Handle sets it on procedure 10 and uses
    // it as the key for procedures 25 and 26, whose arguments carry no link id.
    uint32_t lid = 0;
    while (!stop_ && ReadRecord(fd.Get(), &record, stop_)) {
        if (!Handle(fd.Get(), record, &lid)) break;
    }
    --connections_;
}

std::vector<uint32_t> FakeVxi11::Links() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return links_;
}

bool FakeVxi11::Handle(int fd, const std::vector<uint8_t>& record, uint32_t* connectionLid) {
    Words w{record, 0};
    CallRecord c;
    c.xid = w.Next();
    const uint32_t type = w.Next();
    const uint32_t rpcvers = w.Next();
    const uint32_t prog = w.Next();
    const uint32_t vers = w.Next();
    c.procedure = w.Next();
    w.Next();
    w.Opaque();  // credentials
    w.Next();
    w.Opaque();  // verifier
    // One test covers the whole header, because a short read leaves ok false for good. Returning
    // false makes Serve end the connection.
    if (!w.ok || type != 0 || rpcvers != 2) return false;
    auto reply = [&](const std::vector<uint32_t>& words, const std::string& opaque = {}, bool withOpaque = false) {
        return SendAllBytes(fd, RpcReplyRecord(c.xid, words, opaque, withOpaque));
    };

    // The program number in the call decides the service, not the listener it came in on. Here
    // 100000 is the portmapper and procedure 3 is GETPORT; other portmapper calls get a success
    // header without results.
    if (prog == 100000) {
        if (vers != 2 || c.procedure != 3) return reply({});
        return reply({pmAnswer_ < 0 ? corePort_ : static_cast<uint32_t>(pmAnswer_)});
    }
    // Abort calls are only counted: they do not enter calls_ and do not reach the hook.
    if (prog == 0x0607B0) {
        ++aborts_;
        return reply({0});
    }
    if (prog != 0x0607AF) return false;

    // Arguments, by procedure.
    switch (c.procedure) {
        // The first two words, client id and lock flag, are read only to reach the fields that
        // follow.
        case 10:
            w.Next();
            w.Next();
            c.lockTimeout = w.Next();
            c.data = w.Opaque();
            break;
        case 11:
            c.lid = w.Next();
            c.ioTimeout = w.Next();
            c.lockTimeout = w.Next();
            c.flags = w.Next();
            c.data = w.Opaque();
            break;
        case 12:
            c.lid = w.Next();
            c.requestSize = w.Next();
            c.ioTimeout = w.Next();
            c.lockTimeout = w.Next();
            c.flags = w.Next();
            c.termChar = w.Next();
            break;
        case 13:
        case 14:
        case 15:
        case 16:
        case 17:
            c.lid = w.Next();
            c.flags = w.Next();
            c.lockTimeout = w.Next();
            c.ioTimeout = w.Next();
            break;
        case 18:
            c.lid = w.Next();
            c.flags = w.Next();
            c.lockTimeout = w.Next();
            break;
        case 20:
            c.lid = w.Next();
            c.flags = w.Next();  // enable
            c.data = w.Opaque();
            break;
        case 25:
            c.flags = w.Next();        // host address
            c.requestSize = w.Next();  // port
            break;
        default:
            break;
    }
    Hook hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(c);
        // The hook is copied under the lock but run without it, so it may call Calls() or Count()
        // without deadlock. Its own call is already in the log by then.
        hook = hook_;
    }
    changed_.notify_all();
    Action action;
    if (hook) action = hook(c);
    // The delay comes before any kind of action, and without the lock, so other connections go on
    // meanwhile.
    if (action.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(action.delayMs));
    switch (action.kind) {
        case Action::kRaw:
            return SendAllBytes(fd, action.bytes);
        case Action::kSilent:
            // True keeps the connection open with the call unanswered, which lets a client run
            // into its own time-out.
            return true;
        case Action::kClose:
            return false;
        case Action::kNormal:
            break;
    }

    // The branches below change shared state under this lock and release it before replying, so a
    // slow reader does not hold up other connections.
    std::unique_lock<std::mutex> lock(mutex_);
    switch (c.procedure) {
        case 10: {
            const uint32_t lid = nextLid_++;
            *connectionLid = lid;
            links_.push_back(lid);
            lock.unlock();
            return reply({0, lid, abortPort_, maxRecvSize_});
        }
        case 11: {
            input_ += c.data;
            // Bit 8 ends the message. "*ID" without it and then "N?\n" with it are joined,
            // stripped of the line end and answered as the single query "*IDN?".
            if (c.flags & 8) {
                std::string message;
                message.swap(input_);
                while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
                if (!message.empty() && message.back() == '?') {
                    // answer_ runs with mutex_ held, so it must not call methods of the fake that
                    // lock it, such as Calls().
                    std::string answer = answer_(message);
                    if (!answer.empty()) output_.push_back(std::move(answer));
                }
            }
            lock.unlock();
            return reply({0, static_cast<uint32_t>(c.data.size())});
        }
        case 12: {
            const auto until =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(std::min(c.ioTimeout, 10000u));
            // Waiting releases mutex_, so another connection can write or clear meanwhile. The
            // client's time-out is capped at 10 seconds.
            changed_.wait_until(lock, until, [&] { return stop_ || !output_.empty(); });
            if (output_.empty()) {
                lock.unlock();
                // Error 15 is the I/O time-out; withOpaque is set so that the empty data still has
                // its length word.
                return reply({15, 0}, {}, true);
            }
            std::string& front = output_.front();
            // With the 17-byte default "*IDN?" answer and a request size of 10, the first read
            // gives 10 bytes and reason 1, the second the other 7 and reason 4.
            size_t n = std::min<size_t>(front.size(), c.requestSize);
            if (readChunk_ > 0) n = std::min<size_t>(n, readChunk_);
            uint32_t reason = 0;
            if (c.flags & 128) {
                const size_t t = front.find(static_cast<char>(c.termChar));
                // The terminator counts only inside the part being sent, and is sent with it.
                // Reading "1,2\n" with ',' gives "1," and reason 2, then "2\n" and reason 4.
                if (t != std::string::npos && t < n) {
                    n = t + 1;
                    reason |= 2;
                }
            }
            const std::string data = front.substr(0, n);
            front.erase(0, n);
            if (front.empty()) {
                reason |= 4;
                output_.erase(output_.begin());
            } else if (n == c.requestSize) {
                reason |= 1;
            }
            lock.unlock();
            return reply({0, reason}, data, true);
        }
        case 13:
            lock.unlock();
            return reply({0, stb_});
        case 15:
            input_.clear();
            output_.clear();
            lock.unlock();
            return reply({0});
        case 20:
            if (c.flags) {
                srqHandle_[c.lid].assign(c.data.begin(), c.data.end());
            } else {
                srqHandle_.erase(c.lid);
            }
            lock.unlock();
            return reply({0});
        case 25: {
            // The fake connects back to the client, at the address and port from the call, both in
            // host order until converted here.
            Fd intr(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in sa{};
            sa.sin_family = AF_INET;
            sa.sin_addr.s_addr = htonl(c.flags);
            sa.sin_port = htons(static_cast<uint16_t>(c.requestSize));
            if (::connect(intr.Get(), reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
                lock.unlock();
                return reply({6});
            }
            // Stored under this connection's link, so the link has to be created on the same
            // connection first for SendServiceRequest to find the channel by its id.
            intr_[*connectionLid] = std::move(intr);
            lock.unlock();
            return reply({0});
        }
        case 26:
            intr_.erase(*connectionLid);
            lock.unlock();
            return reply({0});
        default:
            lock.unlock();
            return reply({0});
    }
}

bool FakeVxi11::SendServiceRequest(uint32_t lid) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Link ids only grow, so the largest key in the map is the newest link with service
        // requests enabled.
        if (lid == 0 && !srqHandle_.empty()) lid = srqHandle_.rbegin()->first;
        auto h = srqHandle_.find(lid);
        auto c = intr_.find(lid);
        if (h == srqHandle_.end() || c == intr_.end()) return false;
        fd = c->second.Get();
        std::string body;
        // An RPC call header: xid, type 0 (call), RPC version 2, program, version 1, procedure 30,
        // then empty credentials and verifier. The handle given when requests were enabled follows
        // as the argument.
        for (uint32_t v : {intrXid_++, 0u, 2u, 0x0607B1u, 1u, 30u, 0u, 0u, 0u, 0u}) Put(&body, v);
        PutOpaque(&body, std::string(h->second.begin(), h->second.end()));
        if (!SendAllBytes(fd, Mark(body))) return false;
        // The library answers; read the answer so the channel stays clean.
        std::vector<uint8_t> record;
        std::atomic<bool> never{false};
        pollfd p{fd, POLLIN, 0};
        // mutex_ is still held, so procedure 26 cannot remove the channel during the exchange. A
        // client that sends nothing within a second does not change the result.
        if (::poll(&p, 1, 1000) > 0) ReadRecord(fd, &record, never);
    }
    return true;
}

}  // namespace zxtest
